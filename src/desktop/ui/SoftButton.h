#pragma once

#include <QAbstractButton>

namespace halcyon {

// The secondary button: blue text (red when danger) on a mist rounded rectangle with a thin
// outline, stretched across the width it is given. It has no disabled look of its own.
class SoftButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SoftButton(const QString& text, bool danger = false, QWidget* parent = nullptr);

    bool danger() const { return danger_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool danger_;
};

} // namespace halcyon
