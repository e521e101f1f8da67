#pragma once

#include <memory>

class QWindow;
struct wl_surface;
struct zwp_keyboard_shortcuts_inhibitor_v1;

namespace halcyon {

// Asks a Wayland compositor to pass its own key combinations (Alt+Tab, Super, ...) to one window
// of the application instead of acting on them, through the keyboard-shortcuts-inhibit protocol.
// The compositor decides: it may refuse, or end it at any time (most offer a combination of
// their own for that), which active() follows.
class WaylandShortcutsInhibitor {
public:
    // None when the application does not run on Wayland or the compositor does not offer the
    // protocol.
    static std::unique_ptr<WaylandShortcutsInhibitor> forApplication();

    ~WaylandShortcutsInhibitor();
    WaylandShortcutsInhibitor(const WaylandShortcutsInhibitor&) = delete;
    WaylandShortcutsInhibitor& operator=(const WaylandShortcutsInhibitor&) = delete;

    // Asks for the window's combinations; a window without a surface yet is left alone.
    void inhibit(QWindow& window);
    void release();
    // Whether the compositor passes its combinations to the window now.
    bool active() const { return active_; }

    // The compositor's globals, bound once for the application.
    struct Manager;

private:
    explicit WaylandShortcutsInhibitor(Manager& manager);
    static void activated(void* data, zwp_keyboard_shortcuts_inhibitor_v1* inhibitor);
    static void deactivated(void* data, zwp_keyboard_shortcuts_inhibitor_v1* inhibitor);

    Manager& manager_;
    zwp_keyboard_shortcuts_inhibitor_v1* inhibitor_ = nullptr;
    wl_surface* surface_ = nullptr;
    bool active_ = false;
};

} // namespace halcyon
