#pragma once

#include "desktop/display/HeldKeys.h"
#include "desktop/display/PictureGeometry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QTimer>
#include <QWidget>

namespace halcyon {

class FileTransferNote;
class GuestFileTransfer;
class SpiceConnection;
class WaylandKeymap;
class WaylandShortcutsInhibitor;

// The guest's screen in the window, with the user's keyboard and pointer passed to the guest.
// It takes the keyboard focus as soon as it is shown and on every click, which the guest then
// receives as well. While it has the focus the desktop's key combinations (Alt+Tab, Super, ...)
// reach the guest: on X11 it holds the keyboard, on Wayland it asks the compositor through the
// keyboard-shortcuts-inhibit protocol where the compositor offers it. Ctrl+Alt+G lets go (shown
// for a few seconds each time it takes the keyboard); Ctrl+Alt+F enters and leaves full screen
// (the window's state; the window lays itself out for it). The guest's screen follows the view's
// size where the guest runs a display agent (in the desktop's logical pixels, so that the
// guest's text keeps the size the host's has on a screen of any density); otherwise the picture
// is scaled to fit, its aspect kept. With an agent, the host's clipboard is offered to the guest
// while the window is active, and files dropped on the view are sent to the guest. Made anew for
// each run of a VM; it lets go of the VM's display when it goes.
class GuestDisplay final : public QWidget {
    Q_OBJECT

public:
    // The VM's SPICE socket, asked until the VM has one and has accepted the connection: a VM
    // that is starting may not have it yet. No function (or an empty path) gives a black view.
    using DisplaySocket = std::function<std::optional<std::filesystem::path>()>;

    explicit GuestDisplay(DisplaySocket socket, QWidget* parent = nullptr);
    explicit GuestDisplay(const std::filesystem::path& socket, QWidget* parent = nullptr);
    ~GuestDisplay() override;
    GuestDisplay(const GuestDisplay&) = delete;
    GuestDisplay& operator=(const GuestDisplay&) = delete;

    // The size of the guest's screen in pixels; empty while it has none.
    QSize guestScreenSize() const;
    // Where the guest's screen is drawn, in the view's coordinates.
    QRectF pictureRect() const;
    // Whether the hint that tells how to let go of the keyboard is showing.
    bool showsReleaseHint() const { return hint_.isActive(); }

    // Whether the desktop's key combinations reach the guest now.
    bool holdsDesktopCombinations() const;

    // The hint's text: how to let go of the keyboard.
    static QString releaseHint();
    // In full screen, above it: how to leave full screen.
    static QString fullScreenHint();
    // What the hint says now.
    QString hint() const;
    // The note that shows files dropped on the view on their way to the guest.
    const FileTransferNote& transferNote() const { return *note_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void connectToGuest();
    void connectionClosed();
    void updateGeometryOfPicture();
    void screenUpdated(const QRect& rect);
    void askForViewSize();
    // Whether scancode is key pressed with Ctrl and Alt held.
    bool withCtrlAlt(std::uint32_t scancode, std::uint32_t key) const;
    // The guest's scancode for a key; 0 for one the guest's keyboard has not.
    std::uint32_t scancodeOf(const QKeyEvent& event) const;
    void releaseHeldKeys();
    QPoint guestPoint(QPointF viewPoint) const;
    QRect hintRect() const;
    void sendFiles(const QStringList& files);

    DisplaySocket socket_;
    SpiceConnection* connection_ = nullptr;
    QTimer retry_;
    // Redrawn parts of the guest's screen wait for the next frame, so that the many small tiles
    // of one update are painted together.
    QRegion pending_;
    QTimer frame_;
    PictureGeometry geometry_;
    HeldKeys held_;
    bool keyboardGrabbed_ = false;
    // None off Wayland and where the compositor does not offer the protocol.
    std::unique_ptr<WaylandShortcutsInhibitor> shortcuts_;
    // None off Wayland.
    WaylandKeymap* keymap_ = nullptr;
    int wheelDelta_ = 0;
    QTimer hint_;
    QTimer resize_;
    FileTransferNote* note_;
    // While files go to the guest.
    GuestFileTransfer* transfer_ = nullptr;
};

} // namespace halcyon
