#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <QCursor>
#include <QImage>
#include <QObject>
#include <QStringList>

namespace halcyon {

// One SPICE session on a VM's display socket: the guest's screen and cursor, its keyboard and
// tablet, the display agent, and its speaker and microphone. The session runs on GLib's
// default main context, which Qt's event loop serves on the main thread (Qt's GLib event
// dispatcher), so every signal arrives on the main thread and no other thread is involved.
class GuestClipboard;
class GuestFileTransfer;

class SpiceConnection final : public QObject {
    Q_OBJECT

public:
    explicit SpiceConnection(const std::filesystem::path& socket, QObject* parent = nullptr);
    ~SpiceConnection() override;
    SpiceConnection(const SpiceConnection&) = delete;
    SpiceConnection& operator=(const SpiceConnection&) = delete;

    // The guest's screen, drawn on the display channel's own buffer: null while there is none,
    // and dropped (before the buffer goes) on screenChanged.
    const QImage& screen() const { return screen_; }
    // Whether a display agent runs in the guest and can follow a requested screen size.
    bool agentConnected() const;
    // Whether the guest takes absolute pointer positions (its tablet is up).
    bool absolutePointer() const;

    void keyPress(std::uint32_t scancode);
    void keyRelease(std::uint32_t scancode);
    // Pointer input in screen pixels; buttons are the ones held after the event.
    void pointerMoved(QPoint position, Qt::MouseButtons buttons);
    void buttonPressed(Qt::MouseButton button, Qt::MouseButtons buttons);
    void buttonReleased(Qt::MouseButton button, Qt::MouseButtons buttons);
    // One notch of the wheel: up (away from the user) or down.
    void wheelTurned(bool up, Qt::MouseButtons buttons);
    // Asks the guest's agent for a screen of this size; ignored without one.
    void requestScreenSize(QSize size);
    // Whether the host's clipboard is offered to the guest's agent (while the workspace window
    // is active) or taken back.
    void setClipboardOffered(bool offered);
    // Sends files to the guest through its agent, as one transfer owned by the caller; none
    // without an agent that takes files.
    GuestFileTransfer* sendFiles(const QStringList& files, QObject* owner);

Q_SIGNALS:
    // A new screen (a new size or format), or none.
    void screenChanged();
    // Part of the screen was redrawn, in screen pixels.
    void screenUpdated(const QRect& rect);
    void cursorChanged(const QCursor& cursor);
    void agentChanged();
    // The session is up: the VM accepted the connection.
    void opened();
    // The session ended (the VM went away or refused the connection).
    void closed();

private:
    struct Session;
    void setScreen(QImage screen);

    std::unique_ptr<Session> session_;
    QImage screen_;
    // While the main channel is there.
    GuestClipboard* clipboard_ = nullptr;
    bool clipboardOffered_ = false;
};

} // namespace halcyon
