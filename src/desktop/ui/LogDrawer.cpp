/*
 * Shows the run log in a read-only text view that a disclosure button folds away. Both showLog and
 * appendLines put text in through the same insertion code, and the document drops its oldest
 * blocks beyond the maximum. The scroll bar's signals keep following_ up to date: a change of
 * value decides whether the reader is at the end, and a change of range moves a following view
 * there. The flag empty_ tells the placeholder from real log text.
 */
#include "desktop/ui/LogDrawer.h"

#include "desktop/controller/EventLog.h"
#include "desktop/ui/Brand.h"

#include <algorithm>
#include <cmath>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace halcyon {

const int LogDrawer::maximumLines = static_cast<int>(EventLog::maximumLines);

LogDrawer::LogDrawer(QWidget* parent)
    : QWidget(parent)
    , disclosure_(new QToolButton(this))
    , text_(new QPlainTextEdit(this))
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Brand::mist);
    setPalette(background);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    disclosure_->setText(QStringLiteral("运行日志"));
    disclosure_->setCheckable(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setAutoRaise(true);
    disclosure_->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: 1px solid transparent; "
                       "border-radius: 4px; }"
                       "QToolButton:focus { border-color: %1; }")
            .arg(Brand::blue.name()));
    column->addWidget(disclosure_, 0, Qt::AlignLeft);

    text_->setReadOnly(true);
    text_->setFont(Brand::monospacedCaption());
    text_->setFrameShape(QFrame::NoFrame);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAccessibleName(QStringLiteral("运行日志"));
    // One block a line: the line feed that ends the last line is not shown as an empty line.
    text_->setMaximumBlockCount(maximumLines);
    // The drawer's mist runs on behind the text.
    QPalette mist = text_->palette();
    mist.setColor(QPalette::Base, Brand::mist);
    text_->setPalette(mist);
    const double margin = text_->document()->documentMargin();
    // Twelve lines plus the document's margin above and below: a line spacing of 15 and a margin
    // of 4 give 180 + 8 = 188.
    text_->setFixedHeight(QFontMetrics(text_->font()).lineSpacing() * visibleLines +
                          static_cast<int>(std::ceil(2 * margin)));
    column->addWidget(text_);

    QScrollBar* bar = text_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, &LogDrawer::scrollRangeChanged);

    connect(disclosure_, &QToolButton::toggled, this, &LogDrawer::setExpanded);
    setExpanded(false);
    showLog(QString());
}

void LogDrawer::showLog(const QString& log)
{
    following_ = true;
    empty_ = log.isEmpty();
    // A log goes in through appendLines after the view is emptied, so its line feeds are treated
    // as those of later lines are.
    text_->setPlainText(empty_ ? QString::fromUtf8(emptyText) : QString());
    if (!empty_)
        appendLines(log);
}

void LogDrawer::appendLines(const QString& lines)
{
    if (lines.isEmpty())
        return;
    if (empty_) {
        text_->clear(); // the first line replaces the empty text
        empty_ = false;
    }
    // The reader's place: the line at the top of the view, as a block and a line within it.
    QScrollBar* bar = text_->verticalScrollBar();
    // Read before the insertion, since the scroll bar's signals can change following_ while the
    // text goes in.
    const bool following = following_;
    QTextDocument* document = text_->document();
    const QTextBlock top = text_->cursorForPosition(QPoint(0, 0)).block();
    const int topBlock = top.blockNumber();
    const int lineInTop = bar->value() - top.firstLineNumber();
    // An empty document still reports one block, which must not count as a line.
    const int blocksBefore = document->isEmpty() ? 0 : document->blockCount();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // The closing line feed is held back and put in front of the next addition: "a" and then "b"
    // become two blocks with no empty one after them.
    QString added = lines.endsWith(QLatin1Char('\n')) ? lines.chopped(1) : lines;
    if (!document->isEmpty())
        added.prepend(QLatin1Char('\n'));
    end.insertText(added);
    if (following)
        return; // scrollRangeChanged took the view to the new end
    // Lines that left at the top would otherwise move the text under the reader's eyes.
    const int dropped =
        blocksBefore + static_cast<int>(lines.count(QLatin1Char('\n'))) - document->blockCount();
    // With a limit of 100, 98 blocks and 5 new lines make 3 dropped, so a top block numbered 40 is
    // now 37. The sum relies on every added line ending in a line feed.
    const QTextBlock kept = document->findBlockByNumber(std::max(0, topBlock - dropped));
    // If the top block itself was dropped, the view starts at the first block left.
    bar->setValue(kept.firstLineNumber() + (topBlock >= dropped ? lineInTop : 0));
    // Moving the bar may have run the valueChanged handler and turned following on.
    following_ = false;
}

void LogDrawer::scrollRangeChanged()
{
    if (following_)
        text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

bool LogDrawer::expanded() const
{
    return disclosure_->isChecked();
}

void LogDrawer::setExpanded(bool expanded)
{
    // A change of the checked state emits toggled, which calls this method again with the same
    // value; that inner call changes no state, so it goes no deeper.
    disclosure_->setChecked(expanded);
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    text_->setVisible(expanded);
    if (expanded && following_)
        scrollRangeChanged();
}

QString LogDrawer::text() const
{
    // The placeholder is returned as it stands, while a log gets back the last line feed that
    // appendLines held back.
    if (empty_)
        return text_->toPlainText();
    return text_->toPlainText() + QLatin1Char('\n');
}

} // namespace halcyon
