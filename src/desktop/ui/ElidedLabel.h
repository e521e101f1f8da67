#pragma once

#include <QLabel>

namespace halcyon {

// A name (a file's or a folder's) on at most a given number of lines. It breaks anywhere, since
// names have no spaces to break at, and a name that does not fit ends its last line with "…"
// in the middle, so that both its start and its extension show. The whole name is the label's
// accessible name.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(int maximumLines, QWidget* parent = nullptr);

    void setName(const QString& name);
    const QString& name() const { return name_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    int maximumLines_;
    QString name_;
    int lines_ = 1;
};

} // namespace halcyon
