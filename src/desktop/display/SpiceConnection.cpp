/*
 * Connects a SPICE session to Qt: GObject signals come in through the static handlers of Session
 * and leave as Qt signals, while input and requests go out as calls on the stored channels. The
 * constructor opens the session, channelNew then picks up, hooks and connects the channels as they
 * are announced, and channelDestroy forgets them again. A channel pointer is null while its
 * channel is absent, and the public methods check for that. The screen is an image laid over
 * memory of the display channel, so it must be dropped before that memory goes.
 */
#include "desktop/display/SpiceConnection.h"

#include "desktop/display/GuestClipboard.h"
#include "desktop/display/GuestCursor.h"
#include "desktop/display/GuestFileTransfer.h"
#include "desktop/display/OpaqueScreen.h"

#include <spice-client.h>

#include <QGuiApplication>
#include <QLoggingCategory>

namespace halcyon {
namespace {

Q_LOGGING_CATEGORY(spiceLog, "halcyon.display")

int buttonMask(Qt::MouseButtons buttons)
{
    int mask = 0;
    if (buttons & Qt::LeftButton)
        mask |= SPICE_MOUSE_BUTTON_MASK_LEFT;
    if (buttons & Qt::MiddleButton)
        mask |= SPICE_MOUSE_BUTTON_MASK_MIDDLE;
    if (buttons & Qt::RightButton)
        mask |= SPICE_MOUSE_BUTTON_MASK_RIGHT;
    if (buttons & Qt::BackButton)
        mask |= SPICE_MOUSE_BUTTON_MASK_SIDE;
    if (buttons & Qt::ForwardButton)
        mask |= SPICE_MOUSE_BUTTON_MASK_EXTRA;
    return mask;
}

// Buttons without a SPICE counterpart give the invalid value, by which buttonPressed and
// buttonReleased know to send nothing.
int spiceButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return SPICE_MOUSE_BUTTON_LEFT;
    case Qt::MiddleButton:
        return SPICE_MOUSE_BUTTON_MIDDLE;
    case Qt::RightButton:
        return SPICE_MOUSE_BUTTON_RIGHT;
    case Qt::BackButton:
        return SPICE_MOUSE_BUTTON_SIDE;
    case Qt::ForwardButton:
        return SPICE_MOUSE_BUTTON_EXTRA;
    default:
        return SPICE_MOUSE_BUTTON_INVALID;
    }
}

// Format_Invalid makes primaryCreate refuse the screen. Only xRGB has an unused byte to fill; in
// ARGB the fourth byte is real alpha and must stay as it is.
QImage::Format imageFormat(gint format)
{
    switch (format) {
    case SPICE_SURFACE_FMT_32_xRGB:
        return QImage::Format_RGB32;
    case SPICE_SURFACE_FMT_32_ARGB:
        return QImage::Format_ARGB32_Premultiplied;
    case SPICE_SURFACE_FMT_16_565:
        return QImage::Format_RGB16;
    case SPICE_SURFACE_FMT_16_555:
        return QImage::Format_RGB555;
    default:
        return QImage::Format_Invalid;
    }
}

} // namespace

// The GObjects of the session. Handlers get the connection as their user data and are
// disconnected before it goes, so none runs on a dead object.
struct SpiceConnection::Session {
    // The session pointer holds the reference from spice_session_new, which the destructor gives
    // back. No reference is taken on the channels below, so channelDestroy has to clear their
    // pointers.
    SpiceSession* session = nullptr;
    SpiceMainChannel* main = nullptr;
    SpiceInputsChannel* inputs = nullptr;
    SpiceChannel* display = nullptr;
    SpiceChannel* cursor = nullptr;
    // The display channel's buffer while its pixels carry an unused byte that must be made
    // opaque; null otherwise.
    unsigned char* unusedBytePixels = nullptr;
    // Kept from primaryCreate because invalidate is told just the changed rectangle, not the
    // layout of the buffer.
    int stride = 0;
    QSize size;

    static void channelNew(SpiceSession* session, SpiceChannel* channel, gpointer self);
    static void channelDestroy(SpiceSession* session, SpiceChannel* channel, gpointer self);
    static void channelEvent(SpiceChannel* channel, SpiceChannelEvent event, gpointer self);
    static void primaryCreate(SpiceChannel* channel, gint format, gint width, gint height,
                              gint stride, gint shmid, gpointer data, gpointer self);
    static void primaryDestroy(SpiceChannel* channel, gpointer self);
    static void invalidate(SpiceChannel* channel, gint x, gint y, gint w, gint h, gpointer self);
    static void cursorSet(SpiceChannel* channel, gint width, gint height, gint hotX, gint hotY,
                          gpointer rgba, gpointer self);
    static void cursorHide(SpiceChannel* channel, gpointer self);
    static void cursorReset(SpiceChannel* channel, gpointer self);
    static void agentUpdate(SpiceChannel* channel, gpointer self);
};

namespace {

// The user data must be exactly the SpiceConnection pointer given to g_signal_connect, since this
// cast checks nothing.
SpiceConnection* connection(gpointer self)
{
    return static_cast<SpiceConnection*>(self);
}

} // namespace

SpiceConnection::SpiceConnection(const std::filesystem::path& socket, QObject* parent)
    : QObject(parent)
    , session_(std::make_unique<Session>())
{
    session_->session = spice_session_new();
    g_object_set(session_->session, "unix-path", socket.c_str(), "enable-audio", TRUE,
                 "enable-usbredir", FALSE, "enable-smartcard", FALSE, nullptr);
    // Both handlers are in place before the session connects, so that no channel is announced
    // without channelNew hearing of it.
    g_signal_connect(session_->session, "channel-new", G_CALLBACK(Session::channelNew), this);
    g_signal_connect(session_->session, "channel-destroy", G_CALLBACK(Session::channelDestroy),
                     this);
    // A failure here is logged and nothing is emitted; closed() comes from events of the main
    // channel.
    if (!spice_session_connect(session_->session))
        qCWarning(spiceLog) << "cannot connect to the display socket" << socket.c_str();
}

SpiceConnection::~SpiceConnection()
{
    // The clipboard works on the main channel, so it is deleted while the session still exists.
    // Left to QObject as a child, it would go only after this body had released the session.
    delete std::exchange(clipboard_, nullptr);
    // The picture goes before the buffer it is drawn on.
    screen_ = QImage();
    // The cast macros let a null pointer through, so channels that never came or are already gone
    // are skipped in the loop.
    for (SpiceChannel* channel : {SPICE_CHANNEL(session_->main), SPICE_CHANNEL(session_->inputs),
                                  session_->display, session_->cursor}) {
        if (channel != nullptr)
            g_signal_handlers_disconnect_by_data(channel, this);
    }
    // The handlers go before the disconnect, because signals raised by the teardown would
    // otherwise reach channelDestroy and emit from an object being destroyed.
    g_signal_handlers_disconnect_by_data(session_->session, this);
    spice_session_disconnect(session_->session);
    g_object_unref(session_->session);
}

void SpiceConnection::setScreen(QImage screen)
{
    // Without a screen the buffer may be gone, so invalidate must have no pointer left to write
    // through. A new screen has its pointer set by primaryCreate before it gets here.
    if (screen.isNull())
        session_->unusedBytePixels = nullptr;
    // Stored before the signal, so that a slot that calls screen() finds the new picture.
    screen_ = std::move(screen);
    Q_EMIT screenChanged();
}

void SpiceConnection::Session::channelNew(SpiceSession* session, SpiceChannel* channel,
                                          gpointer self)
{
    Session& s = *connection(self)->session_;
    if (SPICE_IS_MAIN_CHANNEL(channel)) {
        // The main channel connects by itself.
        SpiceConnection* owner = connection(self);
        s.main = SPICE_MAIN_CHANNEL(channel);
        g_signal_connect(channel, "channel-event", G_CALLBACK(channelEvent), self);
        g_signal_connect(channel, "main-agent-update", G_CALLBACK(agentUpdate), self);
        // setClipboardOffered may have been called before this channel came; the remembered value
        // is handed on right after creation.
        owner->clipboard_ = new GuestClipboard(s.main, QGuiApplication::clipboard(), owner);
        owner->clipboard_->setOffering(owner->clipboardOffered_);
        return;
    }
    if (SPICE_IS_DISPLAY_CHANNEL(channel)) {
        gint id = 0;
        g_object_get(channel, "channel-id", &id, nullptr);
        // One screen: further monitors are not offered to the guest.
        if (id != 0 || s.display != nullptr)
            return;
        // Handlers are connected here and the channel itself only at the end, so the first
        // primary-create finds its handler. The early return above leaves a further display
        // channel unconnected.
        s.display = channel;
        g_signal_connect(channel, "channel-event", G_CALLBACK(channelEvent), self);
        g_signal_connect(channel, "display-primary-create", G_CALLBACK(primaryCreate), self);
        g_signal_connect(channel, "display-primary-destroy", G_CALLBACK(primaryDestroy), self);
        g_signal_connect(channel, "display-invalidate", G_CALLBACK(invalidate), self);
    } else if (SPICE_IS_CURSOR_CHANNEL(channel)) {
        s.cursor = channel;
        g_signal_connect(channel, "cursor-set", G_CALLBACK(cursorSet), self);
        g_signal_connect(channel, "cursor-hide", G_CALLBACK(cursorHide), self);
        g_signal_connect(channel, "cursor-reset", G_CALLBACK(cursorReset), self);
    } else if (SPICE_IS_INPUTS_CHANNEL(channel)) {
        s.inputs = SPICE_INPUTS_CHANNEL(channel);
    } else if (SPICE_IS_PLAYBACK_CHANNEL(channel) || SPICE_IS_RECORD_CHANNEL(channel)) {
        // The session's audio (GStreamer) plays and records through these channels; the record
        // channel is offered only when the VM has a microphone.
        if (spice_audio_get(session, nullptr) == nullptr)
            return;
    } else {
        // Channels of other kinds stay unconnected.
        return;
    }
    // Reached by the first display channel and by cursor, inputs and audio channels, once their
    // set-up above is done.
    spice_channel_connect(channel);
}

// Channels are told apart by pointer, so one that was never stored, such as an audio channel,
// matches no branch and changes nothing.
void SpiceConnection::Session::channelDestroy(SpiceSession*, SpiceChannel* channel, gpointer self)
{
    SpiceConnection* owner = connection(self);
    Session& s = *owner->session_;
    g_signal_handlers_disconnect_by_data(channel, self);
    if (channel == s.display) {
        s.display = nullptr;
        // Emits screenChanged with a null image, so that views let go of the buffer along with the
        // channel.
        owner->setScreen(QImage());
    } else if (channel == SPICE_CHANNEL(s.main)) {
        // The clipboard goes before the pointer to its channel is cleared. From then on
        // agentConnected and absolutePointer answer false.
        delete std::exchange(owner->clipboard_, nullptr);
        s.main = nullptr;
    } else if (channel == SPICE_CHANNEL(s.inputs)) {
        s.inputs = nullptr;
    } else if (channel == s.cursor) {
        s.cursor = nullptr;
    }
}

// Connected for the main and the display channel alone: the main one decides opened() and
// closed(), the display one can only drop the screen.
void SpiceConnection::Session::channelEvent(SpiceChannel* channel, SpiceChannelEvent event,
                                            gpointer self)
{
    SpiceConnection* owner = connection(self);
    if (event == SPICE_CHANNEL_OPENED) {
        if (SPICE_IS_MAIN_CHANNEL(channel))
            Q_EMIT owner->opened();
        return;
    }
    // A switch is not an end of the session: the screen stays and closed() is not emitted.
    if (event == SPICE_CHANNEL_SWITCHING)
        return;
    // Closed or failed. No primary-destroy comes when the VM dies: drop the screen here.
    if (channel == owner->session_->display && !owner->screen_.isNull())
        owner->setScreen(QImage());
    // Each such event of the main channel emits closed(), even if opened() never came, as with a
    // refused connection.
    if (SPICE_IS_MAIN_CHANNEL(channel))
        Q_EMIT owner->closed();
}

void SpiceConnection::Session::primaryCreate(SpiceChannel*, gint format, gint width, gint height,
                                             gint stride, gint, gpointer data, gpointer self)
{
    const QImage::Format qtFormat = imageFormat(format);
    // The previous screen is dropped as well, so no old picture stays on show for a format that
    // cannot be drawn.
    if (qtFormat == QImage::Format_Invalid || data == nullptr) {
        qCWarning(spiceLog) << "unsupported screen format" << format;
        connection(self)->setScreen(QImage());
        return;
    }
    Session& s = *connection(self)->session_;
    // The layout is stored and the pixels are filled before setScreen announces the image, so no
    // listener paints see-through pixels. For formats other than xRGB the pointer is null and
    // makeOpaque returns at once.
    s.unusedBytePixels =
        format == SPICE_SURFACE_FMT_32_xRGB ? static_cast<unsigned char*>(data) : nullptr;
    s.stride = stride;
    s.size = QSize(width, height);
    OpaqueScreen::makeOpaque(s.unusedBytePixels, stride, s.size, QRect(QPoint(0, 0), s.size));
    // QImage does not copy the data, so later drawing by the guest shows in the same image. The
    // const pointer makes Qt copy before any write through the image, which keeps the channel's
    // buffer untouched by it.
    connection(self)->setScreen(
        QImage(static_cast<const uchar*>(data), width, height, stride, qtFormat));
}

void SpiceConnection::Session::primaryDestroy(SpiceChannel*, gpointer self)
{
    connection(self)->setScreen(QImage());
}

void SpiceConnection::Session::invalidate(SpiceChannel*, gint x, gint y, gint w, gint h,
                                          gpointer self)
{
    // The guest's drawing has just written these pixels, unused byte included.
    const Session& s = *connection(self)->session_;
    // Filled before the signal, since a slot may paint at once. makeOpaque clips the rectangle to
    // the screen, but the signal passes it on as it came.
    OpaqueScreen::makeOpaque(s.unusedBytePixels, s.stride, s.size, QRect(x, y, w, h));
    Q_EMIT connection(self)->screenUpdated(QRect(x, y, w, h));
}

void SpiceConnection::Session::cursorSet(SpiceChannel*, gint width, gint height, gint hotX,
                                         gint hotY, gpointer rgba, gpointer self)
{
    Q_EMIT connection(self)->cursorChanged(
        guestCursor(static_cast<const uchar*>(rgba), QSize(width, height), QPoint(hotX, hotY)));
}

void SpiceConnection::Session::cursorHide(SpiceChannel*, gpointer self)
{
    Q_EMIT connection(self)->cursorChanged(QCursor(Qt::BlankCursor));
}

void SpiceConnection::Session::cursorReset(SpiceChannel*, gpointer self)
{
    // A default QCursor is the normal arrow, which also ends the blank cursor set by cursorHide.
    Q_EMIT connection(self)->cursorChanged(QCursor());
}

void SpiceConnection::Session::agentUpdate(SpiceChannel*, gpointer self)
{
    // The clipboard hears of the change before the listeners of agentChanged do.
    if (connection(self)->clipboard_ != nullptr)
        connection(self)->clipboard_->agentChanged();
    Q_EMIT connection(self)->agentChanged();
}

bool SpiceConnection::agentConnected() const
{
    if (session_->main == nullptr)
        return false;
    // g_object_get writes a whole gboolean, which is an int, so a C++ bool would be too small. The
    // state is read afresh on each call and not cached.
    gboolean connected = FALSE;
    g_object_get(session_->main, "agent-connected", &connected, nullptr);
    return connected != FALSE;
}

bool SpiceConnection::absolutePointer() const
{
    if (session_->main == nullptr)
        return false;
    gint mode = 0;
    g_object_get(session_->main, "mouse-mode", &mode, nullptr);
    // In client mode the client sends positions; in server mode the guest takes relative motion.
    return mode == SPICE_MOUSE_MODE_CLIENT;
}

void SpiceConnection::keyPress(std::uint32_t scancode)
{
    // Scancode 0 stands for no key and is dropped, so callers can pass on the result of a failed
    // lookup.
    if (session_->inputs != nullptr && scancode != 0)
        spice_inputs_channel_key_press(session_->inputs, scancode);
}

void SpiceConnection::keyRelease(std::uint32_t scancode)
{
    if (session_->inputs != nullptr && scancode != 0)
        spice_inputs_channel_key_release(session_->inputs, scancode);
}

void SpiceConnection::pointerMoved(QPoint position, Qt::MouseButtons buttons)
{
    // The 0 is the display number, matching the single display channel that channelNew accepts.
    if (session_->inputs != nullptr)
        spice_inputs_channel_position(session_->inputs, position.x(), position.y(), 0,
                                      buttonMask(buttons));
}

void SpiceConnection::buttonPressed(Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The button says what changed and the mask what is held afterwards: pressing left while right
    // is down sends the left button with both bits set.
    if (session_->inputs != nullptr && spiceButton(button) != SPICE_MOUSE_BUTTON_INVALID)
        spice_inputs_channel_button_press(session_->inputs, spiceButton(button),
                                          buttonMask(buttons));
}

void SpiceConnection::buttonReleased(Qt::MouseButton button, Qt::MouseButtons buttons)
{
    if (session_->inputs != nullptr && spiceButton(button) != SPICE_MOUSE_BUTTON_INVALID)
        spice_inputs_channel_button_release(session_->inputs, spiceButton(button),
                                            buttonMask(buttons));
}

void SpiceConnection::wheelTurned(bool up, Qt::MouseButtons buttons)
{
    if (session_->inputs == nullptr)
        return;
    // SPICE has the wheel as two more buttons, so a notch is a press followed by a release; three
    // notches take three calls. The mask carries the real buttons held meanwhile.
    const int button = up ? SPICE_MOUSE_BUTTON_UP : SPICE_MOUSE_BUTTON_DOWN;
    spice_inputs_channel_button_press(session_->inputs, button, buttonMask(buttons));
    spice_inputs_channel_button_release(session_->inputs, button, buttonMask(buttons));
}

void SpiceConnection::requestScreenSize(QSize size)
{
    // agentConnected is false without a main channel, so this check also guards the calls below
    // against a null pointer.
    if (!agentConnected() || size.isEmpty())
        return;
    spice_main_channel_update_display_enabled(session_->main, 0, TRUE, FALSE);
    // Sent at once: the caller has waited for the window to rest (the channel's own delay
    // would add a second).
    spice_main_channel_update_display(session_->main, 0, 0, 0, size.width(), size.height(), FALSE);
    // The two calls above pass FALSE for their update argument and only record the new state; this
    // one sends it.
    spice_main_channel_send_monitor_config(session_->main);
}

void SpiceConnection::setClipboardOffered(bool offered)
{
    // Remembered even without a clipboard object, for channelNew to apply when the main channel
    // arrives.
    clipboardOffered_ = offered;
    if (clipboard_ != nullptr)
        clipboard_->setOffering(offered);
}

GuestFileTransfer* SpiceConnection::sendFiles(const QStringList& files, QObject* owner)
{
    // The caller gets null when there is no agent or no file and has to check for it. Otherwise
    // the owner becomes the QObject parent and deletes the transfer with itself.
    if (!agentConnected() || files.isEmpty())
        return nullptr;
    return new GuestFileTransfer(session_->main, files, owner);
}

} // namespace halcyon
