/*
 * Draws the transfer note at the bottom of its parent and keeps it there when the parent is
 * resized. running_ carries the state: showStarted() sets it, showProgress() works only while it
 * is set, and showEnded() clears it. The button follows it too, asking for a cancel while running
 * and hiding the note afterwards. A cancel request changes nothing here; the note stays as it is
 * until showEnded() is called.
 */
#include "desktop/display/FileTransferNote.h"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>

namespace halcyon {
namespace {

constexpr int closeAfterMilliseconds = 5000;
constexpr int margin = 16;
// QProgressBar counts in int, which a byte count can exceed, so progress is scaled to this fixed
// range.
constexpr int progressSteps = 1000;

// Decimal megabytes with one digit and a point in any system language: 1500000 bytes give "1.5".
QString megabytes(qint64 bytes)
{
    return QLocale::c().toString(static_cast<double>(bytes) / 1e6, 'f', 1);
}

} // namespace

QString FileTransferNote::startedText(int fileCount)
{
    return QStringLiteral("正在把 %1 个文件传送到工作台…").arg(fileCount);
}

QString FileTransferNote::progressText(int fileCount, qint64 sentBytes, qint64 totalBytes)
{
    return QStringLiteral("正在把 %1 个文件传送到工作台… %2 / %3 MB")
        .arg(fileCount)
        .arg(megabytes(sentBytes), megabytes(totalBytes));
}

QString FileTransferNote::sentText(int fileCount)
{
    return QStringLiteral("已把 %1 个文件传送到工作台。").arg(fileCount);
}

QString FileTransferNote::cancelledText()
{
    return QStringLiteral("已取消文件传送。");
}

QString FileTransferNote::noAgentText()
{
    return QStringLiteral("工作台中没有运行显示代理，无法接收文件。");
}

QString FileTransferNote::failedText()
{
    return QStringLiteral("工作台拒绝或未能接收文件。");
}

FileTransferNote::FileTransferNote(QWidget* parent)
    : QWidget(parent)
    , label_(new QLabel(this))
    , bar_(new QProgressBar(this))
    , button_(new QPushButton(this))
{
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("文件传送"));
    // The guest keeps the keyboard: the note takes it only when its button is clicked.
    setFocusPolicy(Qt::NoFocus);
    button_->setFocusPolicy(Qt::ClickFocus);
    bar_->setRange(0, progressSteps);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(160);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(label_, 1);
    layout->addWidget(bar_);
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (running_)
            Q_EMIT cancelRequested();
        else
            hide();
    });
    // A widget gets no event of its own when its parent is resized, so the parent's events are
    // watched.
    if (parent != nullptr)
        parent->installEventFilter(this);
    hide();
}

void FileTransferNote::showStarted(int fileCount)
{
    fileCount_ = fileCount;
    running_ = true;
    // A timer left from the last successful transfer would otherwise hide the note in the middle
    // of this one.
    if (closeTimer_ != 0)
        killTimer(std::exchange(closeTimer_, 0));
    label_->setText(startedText(fileCount));
    bar_->setValue(0);
    bar_->show();
    button_->setText(QStringLiteral("取消"));
    place();
    show();
    raise();
}

void FileTransferNote::showProgress(qint64 sentBytes, qint64 totalBytes)
{
    // Drops progress that arrives after the end, and a total of zero, by which the line below
    // would divide.
    if (!running_ || totalBytes <= 0)
        return;
    label_->setText(progressText(fileCount_, sentBytes, totalBytes));
    // Multiplies first, since dividing integers first would give 0 until the end: 3000000 of
    // 12000000 bytes give step 250.
    bar_->setValue(static_cast<int>(sentBytes * progressSteps / totalBytes));
}

void FileTransferNote::showEnded(const QString& text, bool ok)
{
    running_ = false;
    label_->setText(text);
    bar_->hide();
    button_->setText(QStringLiteral("关闭"));
    // Placed only after the text and the bar have changed, because the size hint depends on both.
    place();
    show();
    raise();
    if (closeTimer_ != 0)
        killTimer(std::exchange(closeTimer_, 0));
    // A failure stays until the user closes it or another transfer starts.
    if (ok)
        closeTimer_ = startTimer(closeAfterMilliseconds);
}

// Empty while the note is not visible, even though the label keeps its last text.
QString FileTransferNote::text() const
{
    return isVisible() ? label_->text() : QString();
}

void FileTransferNote::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != closeTimer_)
        return;
    killTimer(std::exchange(closeTimer_, 0));
    hide();
}

void FileTransferNote::place()
{
    if (parentWidget() == nullptr)
        return;
    const QSize area = parentWidget()->size();
    // At least 420 wide, but never wider than the parent less both margins: a parent of 1000 with
    // a hint of 300 gives 420 at x 290, a parent of 400 gives 368.
    const int width = std::min(area.width() - 2 * margin, std::max(420, sizeHint().width()));
    const int height = sizeHint().height();
    setGeometry((area.width() - width) / 2, area.height() - height - margin, width, height);
}

bool FileTransferNote::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The base class does not consume the event, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace halcyon
