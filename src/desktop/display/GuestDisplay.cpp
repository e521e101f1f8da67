#include "desktop/display/GuestDisplay.h"

#include "desktop/display/FileTransferNote.h"
#include "desktop/display/GuestFileTransfer.h"
#include "desktop/display/KeyScancodes.h"
#include "desktop/display/SpiceConnection.h"
#include "desktop/display/WaylandKeymap.h"
#include "desktop/display/WaylandShortcutsInhibitor.h"

#include <cmath>
#include <utility>

#include <QAbstractEventDispatcher>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace halcyon {
namespace {

Q_LOGGING_CATEGORY(displayLog, "halcyon.display")

constexpr std::uint32_t scancodeF = 0x21;
constexpr std::uint32_t scancodeG = 0x22;
constexpr std::uint32_t leftCtrl = 0x1d;
constexpr std::uint32_t rightCtrl = 0x100 | 0x1d;
constexpr std::uint32_t leftAlt = 0x38;
constexpr std::uint32_t leftShift = 0x2a;
constexpr std::uint32_t rightShift = 0x36;
constexpr std::uint32_t rightAlt = 0x100 | 0x38;
constexpr int hintMilliseconds = 4000;
// A window dragged larger asks once it rests.
constexpr int resizeSettleMilliseconds = 200;
constexpr int wheelNotch = 120;
constexpr int retryMilliseconds = 250;
constexpr int frameMilliseconds = 16; // about 60 frames per second

} // namespace

QString GuestDisplay::releaseHint()
{
    return QStringLiteral("键盘已交给工作台，按 Ctrl+Alt+G 释放");
}

QString GuestDisplay::fullScreenHint()
{
    return QStringLiteral("按 Ctrl+Alt+F 退出全屏");
}

QString GuestDisplay::hint() const
{
    if (!window()->isFullScreen())
        return releaseHint();
    return hasFocus() ? fullScreenHint() + QLatin1Char('\n') + releaseHint() : fullScreenHint();
}

GuestDisplay::GuestDisplay(const std::filesystem::path& socket, QWidget* parent)
    : GuestDisplay(socket.empty() ? DisplaySocket()
                                  : DisplaySocket([socket] { return std::optional(socket); }),
                   parent)
{}

GuestDisplay::GuestDisplay(DisplaySocket socket, QWidget* parent)
    : QWidget(parent)
    , socket_(std::move(socket))
    , shortcuts_(WaylandShortcutsInhibitor::forApplication())
    , keymap_(WaylandKeymap::forApplication())
    , note_(new FileTransferNote(this))
{
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAccessibleName(QStringLiteral("工作台屏幕"));
    setAccessibleDescription(releaseHint());
    hint_.setSingleShot(true);
    hint_.setInterval(hintMilliseconds);
    connect(&hint_, &QTimer::timeout, this, [this] { update(hintRect()); });
    resize_.setSingleShot(true);
    resize_.setInterval(resizeSettleMilliseconds);
    connect(&resize_, &QTimer::timeout, this, &GuestDisplay::askForViewSize);

    // SPICE runs on GLib's main context: only Qt's GLib event dispatcher serves it.
    const auto* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib"))
        qCWarning(displayLog) << "Qt does not run GLib's event loop: the guest screen stays empty";

    frame_.setSingleShot(true);
    frame_.setInterval(frameMilliseconds);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, [this] { update(std::exchange(pending_, {})); });
    retry_.setSingleShot(true);
    retry_.setInterval(retryMilliseconds);
    connect(&retry_, &QTimer::timeout, this, &GuestDisplay::connectToGuest);
    connectToGuest();
}

void GuestDisplay::connectToGuest()
{
    const auto socket = socket_ ? socket_() : std::nullopt;
    if (!socket || socket->empty()) {
        if (socket_)
            retry_.start();
        return;
    }
    connection_ = new SpiceConnection(*socket, this);
    connect(connection_, &SpiceConnection::opened, this, [this] {
        // Connected for this run: the VM is not asked again.
        socket_ = nullptr;
    });
    connect(connection_, &SpiceConnection::screenChanged, this, [this] {
        updateGeometryOfPicture();
        update();
    });
    connect(connection_, &SpiceConnection::screenUpdated, this, &GuestDisplay::screenUpdated);
    connect(connection_, &SpiceConnection::cursorChanged, this,
            [this](const QCursor& cursor) { setCursor(cursor); });
    connect(connection_, &SpiceConnection::agentChanged, this, &GuestDisplay::askForViewSize);
    connect(connection_, &SpiceConnection::closed, this, &GuestDisplay::connectionClosed);
    connection_->setClipboardOffered(isActiveWindow());
}

void GuestDisplay::connectionClosed()
{
    unsetCursor();
    if (!socket_)
        return; // the VM went away: its last picture is already dropped
    // The VM did not listen yet. The connection is in the middle of reporting this: it goes
    // once the report is over.
    disconnect(connection_, nullptr, this, nullptr);
    connection_->deleteLater();
    connection_ = nullptr;
    updateGeometryOfPicture();
    update();
    retry_.start();
}

GuestDisplay::~GuestDisplay()
{
    releaseHeldKeys();
    // A transfer still on its way is cancelled before the connection goes.
    delete transfer_;
    delete connection_;
}

QSize GuestDisplay::guestScreenSize() const
{
    return connection_ != nullptr ? connection_->screen().size() : QSize();
}

QRectF GuestDisplay::pictureRect() const
{
    const QRectF target = geometry_.target();
    const double ratio = devicePixelRatioF();
    return {target.topLeft() / ratio, target.size() / ratio};
}

bool GuestDisplay::eventFilter(QObject* watched, QEvent* event)
{
    // Entering or leaving full screen, by whatever means: the hint says how to leave.
    if (watched == window() && event->type() == QEvent::WindowStateChange) {
        hint_.start();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

bool GuestDisplay::event(QEvent* event)
{
    // The application's own shortcuts give way while the guest has the keyboard.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // Only while the user works in the window does the guest see the host's clipboard. A view
    // inside a window hears of its activation through these two (ActivationChange goes to the
    // window alone).
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) &&
        connection_ != nullptr)
        connection_->setClipboardOffered(event->type() == QEvent::WindowActivate);
    return QWidget::event(event);
}

bool GuestDisplay::focusNextPrevChild(bool)
{
    // Tab belongs to the guest.
    return false;
}

void GuestDisplay::paintEvent(QPaintEvent* event)
{
    // Moved to a screen of another pixel density: the picture's place in device pixels changes.
    updateGeometryOfPicture();
    QPainter painter(this);
    const QRectF picture = pictureRect();
    QRegion background = event->region();
    if (connection_ != nullptr && !connection_->screen().isNull()) {
        // 1:1 in device pixels needs no smoothing; a scaled picture does.
        painter.setRenderHint(QPainter::SmoothPixmapTransform,
                              geometry_.target().size().toSize() != guestScreenSize());
        painter.drawImage(picture, connection_->screen());
        // Only the whole pixels the picture covers: a pixel it covers in part is painted black
        // first, or it would keep whatever was drawn there before (after a shrink, a stray
        // line of the old background).
        const QRect covered(QPoint(static_cast<int>(std::ceil(picture.left())),
                                   static_cast<int>(std::ceil(picture.top()))),
                            QPoint(static_cast<int>(std::floor(picture.right())) - 1,
                                   static_cast<int>(std::floor(picture.bottom())) - 1));
        background -= covered;
    }
    for (const QRect& rect : background)
        painter.fillRect(rect, Qt::black);
    if (hint_.isActive()) {
        const QRect box = hintRect();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter.fillPath(path, QColor(0, 0, 0, 180));
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, hint());
    }
}

QRect GuestDisplay::hintRect() const
{
    const QSize text = fontMetrics().size(0, hint());
    const QSize box = text + QSize(32, 16);
    return {QPoint((width() - box.width()) / 2, 12), box};
}

void GuestDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGeometryOfPicture();
    resize_.start();
}

void GuestDisplay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (window() != this)
        window()->installEventFilter(this);
    // Typing reaches the guest without a click first.
    setFocus(Qt::OtherFocusReason);
}

void GuestDisplay::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // An X server hands a grabbing client every key, the window manager's combinations too; a
    // Wayland compositor keeps its own unless asked (and may refuse).
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        grabKeyboard();
        keyboardGrabbed_ = true;
    } else if (shortcuts_ != nullptr && window()->windowHandle() != nullptr) {
        shortcuts_->inhibit(*window()->windowHandle());
    }
    hint_.start();
    update(hintRect());
}

void GuestDisplay::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    releaseHeldKeys();
    if (keyboardGrabbed_) {
        releaseKeyboard();
        keyboardGrabbed_ = false;
    }
    if (shortcuts_ != nullptr)
        shortcuts_->release();
    if (hint_.isActive()) {
        hint_.stop();
        update(hintRect());
    }
}

bool GuestDisplay::holdsDesktopCombinations() const
{
    return keyboardGrabbed_ || (shortcuts_ != nullptr && shortcuts_->active());
}

bool GuestDisplay::withCtrlAlt(std::uint32_t scancode, std::uint32_t key) const
{
    return scancode == key && (held_.contains(leftCtrl) || held_.contains(rightCtrl)) &&
           (held_.contains(leftAlt) || held_.contains(rightAlt));
}

void GuestDisplay::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    // The guest repeats a held key itself.
    if (event->isAutoRepeat())
        return;
    const std::uint32_t scancode = scancodeOf(*event);
    if (scancode == 0)
        return;
    if (withCtrlAlt(scancode, scancodeG)) {
        clearFocus();
        return;
    }
    if (withCtrlAlt(scancode, scancodeF)) {
        // The window's layout follows its state, however it changed.
        window()->setWindowState(window()->windowState() ^ Qt::WindowFullScreen);
        return;
    }
    if (held_.press(scancode) && connection_ != nullptr)
        connection_->keyPress(scancode);
}

void GuestDisplay::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (event->isAutoRepeat())
        return;
    const std::uint32_t scancode = scancodeOf(*event);
    if (held_.release(scancode) && connection_ != nullptr)
        connection_->keyRelease(scancode);
}

std::uint32_t GuestDisplay::scancodeOf(const QKeyEvent& event) const
{
    if (keymap_ == nullptr || keymap_->keyCodesArePlaces())
        return KeyScancodes::fromEvent(event);
    const bool shiftHeld = held_.contains(leftShift) || held_.contains(rightShift);
    const std::uint32_t scancode =
        KeyScancodes::fromForeignKeyMap(event.key(), event.text(), shiftHeld);
    if (scancode == 0 && event.type() == QEvent::KeyPress)
        qCWarning(displayLog) << "a key typed with a key map of its own has no key on the guest's"
                              << "keyboard and is not sent:" << Qt::hex << event.key()
                              << event.text();
    return scancode;
}

void GuestDisplay::releaseHeldKeys()
{
    for (const std::uint32_t scancode : held_.takeAll()) {
        if (connection_ != nullptr)
            connection_->keyRelease(scancode);
    }
}

QPoint GuestDisplay::guestPoint(QPointF viewPoint) const
{
    return geometry_.toPicture(viewPoint * devicePixelRatioF());
}

void GuestDisplay::mousePressEvent(QMouseEvent* event)
{
    // The click has already given the view the focus (strong focus); now the guest gets it.
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    if (connection_ == nullptr || guestScreenSize().isEmpty())
        return;
    connection_->pointerMoved(guestPoint(event->position()), event->buttons() & ~event->button());
    connection_->buttonPressed(event->button(), event->buttons());
}

void GuestDisplay::mouseReleaseEvent(QMouseEvent* event)
{
    if (connection_ == nullptr || guestScreenSize().isEmpty())
        return;
    connection_->pointerMoved(guestPoint(event->position()), event->buttons() | event->button());
    connection_->buttonReleased(event->button(), event->buttons());
}

void GuestDisplay::mouseMoveEvent(QMouseEvent* event)
{
    if (connection_ != nullptr && !guestScreenSize().isEmpty())
        connection_->pointerMoved(guestPoint(event->position()), event->buttons());
}

void GuestDisplay::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (connection_ == nullptr)
        return;
    // High-resolution wheels send fractions of a notch: the guest gets whole notches.
    wheelDelta_ += event->angleDelta().y();
    for (; wheelDelta_ >= wheelNotch; wheelDelta_ -= wheelNotch)
        connection_->wheelTurned(true, event->buttons());
    for (; wheelDelta_ <= -wheelNotch; wheelDelta_ += wheelNotch)
        connection_->wheelTurned(false, event->buttons());
}

void GuestDisplay::updateGeometryOfPicture()
{
    const QSize area = (QSizeF(size()) * devicePixelRatioF()).toSize();
    geometry_ = PictureGeometry(guestScreenSize(), area);
}

void GuestDisplay::screenUpdated(const QRect& rect)
{
    const QRectF area = geometry_.toArea(rect);
    const double ratio = devicePixelRatioF();
    pending_ += QRectF(area.topLeft() / ratio, area.size() / ratio).toAlignedRect();
    if (!frame_.isActive())
        frame_.start();
}

void GuestDisplay::askForViewSize()
{
    // Logical pixels: on a 2x screen the guest's screen is drawn twice as large, so its text
    // reads as the host's does instead of at half that size.
    if (connection_ != nullptr)
        connection_->requestScreenSize(size());
}

namespace {

QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    if (mime == nullptr)
        return files;
    for (const QUrl& url : mime->urls()) {
        // Only files: the agent takes no folders.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files.append(url.toLocalFile());
    }
    return files;
}

} // namespace

void GuestDisplay::dragEnterEvent(QDragEnterEvent* event)
{
    // One transfer at a time: its note shows how far it is.
    if (transfer_ == nullptr && !localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void GuestDisplay::dropEvent(QDropEvent* event)
{
    const QStringList files = localFiles(event->mimeData());
    if (transfer_ != nullptr || files.isEmpty())
        return;
    event->acceptProposedAction();
    sendFiles(files);
}

void GuestDisplay::sendFiles(const QStringList& files)
{
    transfer_ = connection_ != nullptr ? connection_->sendFiles(files, this) : nullptr;
    if (transfer_ == nullptr) {
        note_->showEnded(FileTransferNote::noAgentText(), false);
        return;
    }
    note_->showStarted(transfer_->fileCount());
    connect(transfer_, &GuestFileTransfer::progressed, note_, &FileTransferNote::showProgress);
    connect(note_, &FileTransferNote::cancelRequested, transfer_, &GuestFileTransfer::cancel);
    connect(transfer_, &GuestFileTransfer::ended, this,
            [this](GuestFileTransfer::Ending ending, const QString& reason) {
                const int count = transfer_->fileCount();
                transfer_->deleteLater();
                transfer_ = nullptr;
                switch (ending) {
                case GuestFileTransfer::Ending::Sent:
                    note_->showEnded(FileTransferNote::sentText(count), true);
                    return;
                case GuestFileTransfer::Ending::Cancelled:
                    note_->showEnded(FileTransferNote::cancelledText(), false);
                    return;
                case GuestFileTransfer::Ending::Failed:
                    qCWarning(displayLog) << "the guest did not take the files:" << reason;
                    note_->showEnded(FileTransferNote::failedText(), false);
                    return;
                }
            });
}

} // namespace halcyon
