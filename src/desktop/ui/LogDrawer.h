#pragma once

#include <QWidget>

class QPlainTextEdit;
class QToolButton;

namespace halcyon {

// The collapsible "运行日志" section at the bottom of the main area: the run log in a scrolling
// text at least twelve lines high, or "暂无日志" while it is empty. New lines are appended, never
// laid out afresh. The view follows the newest line while the reader is at the end, and keeps
// the reader's place once they have scrolled up. The text can be selected and copied.
class LogDrawer final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* emptyText = "暂无日志";
    // Lines shown at most; older ones leave at the top. A guard against a guest that floods the
    // log: the view keeps as many lines as the controller's event log does.
    static const int maximumLines;
    // Lines the open drawer shows at once.
    static constexpr int visibleLines = 12;

    explicit LogDrawer(QWidget* parent = nullptr);

    // Shows log, the whole text of the run log, in place of what was shown.
    void showLog(const QString& log);
    // Adds lines (each ending in a line feed) to the end of the log shown.
    void appendLines(const QString& lines);

    bool expanded() const;
    void setExpanded(bool expanded);
    QString text() const;
    QToolButton* disclosure() const { return disclosure_; }
    QPlainTextEdit* textView() const { return text_; }

private:
    void scrollRangeChanged();

    QToolButton* disclosure_;
    QPlainTextEdit* text_;
    // Whether the placeholder is shown in place of a log.
    bool empty_ = true;
    // Whether the view stays on the newest line: true until the reader scrolls up.
    bool following_ = true;
};

} // namespace halcyon
