#include "desktop/ui/LogDrawer.h"

#include "desktop/ui/Brand.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace halcyon {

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
        QStringLiteral("QToolButton { color: %1; border: none; }").arg(Brand::blue.name()));
    column->addWidget(disclosure_, 0, Qt::AlignLeft);

    text_->setReadOnly(true);
    text_->setFixedHeight(100);
    text_->setFont(Brand::monospacedCaption());
    text_->setFrameShape(QFrame::NoFrame);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAccessibleName(QStringLiteral("运行日志"));
    column->addWidget(text_);

    connect(disclosure_, &QToolButton::toggled, this, &LogDrawer::setExpanded);
    setExpanded(false);
    showLog(QString());
}

void LogDrawer::showLog(const QString& log)
{
    // The log mostly grows at its end; when it was cut at its start or started afresh, the
    // text shown so far no longer ends where it did, and all of it is shown again.
    if (shown_ > 0 && log.size() > shown_ &&
        QStringView(log).sliced(shown_ - shownEnd_.size(), shownEnd_.size()) == shownEnd_)
        return appendLines(log.sliced(shown_));
    shown_ = 0;
    shownEnd_.clear();
    if (log.isEmpty())
        text_->setPlainText(QString::fromUtf8(emptyText));
    else
        appendLines(log);
}

void LogDrawer::appendLines(const QString& lines)
{
    if (lines.isEmpty())
        return;
    if (shown_ == 0)
        text_->clear(); // the first line replaces the empty text
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(lines);
    shown_ += lines.size();
    shownEnd_ = (shownEnd_ + lines).right(64);
}

bool LogDrawer::expanded() const
{
    return disclosure_->isChecked();
}

void LogDrawer::setExpanded(bool expanded)
{
    disclosure_->setChecked(expanded);
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    text_->setVisible(expanded);
}

QString LogDrawer::text() const
{
    return text_->toPlainText();
}

} // namespace halcyon
