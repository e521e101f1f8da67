#pragma once

#include <QWidget>

class QPlainTextEdit;
class QToolButton;

namespace halcyon {

// The collapsible "运行日志" section at the bottom of the main area: the run log in a 100 px
// scrolling text, or "暂无日志" while it is empty. New lines are appended, so a long log is
// not laid out again on every line and the reader's scroll position stays where it is.
class LogDrawer final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* emptyText = "暂无日志";

    explicit LogDrawer(QWidget* parent = nullptr);

    // Shows log, the whole text of the run log.
    void showLog(const QString& log);
    // Adds lines to the end of the log shown.
    void appendLines(const QString& lines);

    bool expanded() const;
    void setExpanded(bool expanded);
    QString text() const;
    QToolButton* disclosure() const { return disclosure_; }

private:
    QToolButton* disclosure_;
    QPlainTextEdit* text_;
    // The log's length as shown; what lies beyond it in the next log text is new.
    qsizetype shown_ = 0;
    QString shownEnd_;
};

} // namespace halcyon
