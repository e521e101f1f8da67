/*
 * Judges whether the key codes the application receives can be read as key positions, by testing
 * each key map the compositor sends. The first forApplication() call sets up a Listener on an
 * event queue of its own, and events lead it from registry to seat to keyboard to keymapSent,
 * which leaves its verdict in places. From then on keyCodesArePlaces() runs whatever has piled up
 * on that queue and returns the verdict. Seat and keyboard inherit the registry's queue, so their
 * events stay apart from Qt's.
 */
#include "desktop/display/WaylandKeymap.h"

#include "desktop/display/WaylandConnection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>

namespace halcyon {
namespace {

// The evdev codes (plus 8, as XKB counts) of keys every keyboard has, under their XKB names.
struct Place {
    const char* name;
    xkb_keycode_t code;
};
// Escape is evdev code 1, so XKB counts it as 9; the space bar is 57, so 65.
constexpr Place anchors[] = {{"ESC", 9},   {"AE01", 10}, {"AD01", 24}, {"AC01", 38},
                             {"AB01", 52}, {"SPCE", 65}, {"LFSH", 50}, {"LCTL", 37}};

} // namespace

// Compiles the map and looks up each anchor by name; one mismatch is enough to say no. A name the
// map lacks yields XKB's invalid code, which equals no anchor, so such a map fails as well. text
// must end in a NUL byte.
bool keyMapNamesPlaces(const char* text)
{
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    if (!context)
        return true;
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), text, XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    // A map that cannot be read is Qt's problem as much as ours: its codes are taken as they are.
    if (!keymap)
        return true;
    // A map with ESC at 9 but AE01 at 11 passes the first comparison and fails the second.
    for (const Place& anchor : anchors) {
        if (xkb_keymap_key_by_name(keymap.get(), anchor.name) != anchor.code)
            return false;
    }
    return true;
}

struct WaylandKeymap::Listener {
    bool places = true;
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version)
    {
        auto& self = *static_cast<Listener*>(data);
        // The first seat announced is the one used. Version 4 is the one that adds the repeat
        // event, the last handler in the keyboard's table; a compositor offering 3 is bound at 3,
        // since asking for more than it offers is a protocol error.
        if (self.seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
            self.seat = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4U)));
            static const wl_seat_listener seatListener{capabilities, seatName};
            wl_seat_add_listener(self.seat, &seatListener, &self);
        }
    }
    static void globalRemoved(void*, wl_registry*, std::uint32_t) {}

    static void capabilities(void* data, wl_seat* seat, std::uint32_t caps)
    {
        auto& self = *static_cast<Listener*>(data);
        // A seat reports its capabilities again when they change: a keyboard already taken is
        // kept, and a seat without one is tried again at the next report.
        if (self.keyboard != nullptr || (caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0)
            return;
        self.keyboard = wl_seat_get_keyboard(seat);
        // Static because libwayland keeps the pointer to the table rather than a copy.
        static const wl_keyboard_listener keyboardListener{keymapSent, enter,     leave,
                                                           key,        modifiers, repeat};
        wl_keyboard_add_listener(self.keyboard, &keyboardListener, &self);
    }
    static void seatName(void*, wl_seat*, const char*) {}

    // The descriptor is the receiver's to close, whatever the format. Another format, an empty map
    // or a failed mapping leaves the earlier verdict standing.
    static void keymapSent(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                           std::uint32_t size)
    {
        auto& self = *static_cast<Listener*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            // Text without a NUL is not parsed, as the parser would run past the mapping; its
            // codes count as places.
            if (text != MAP_FAILED) {
                // The text ends in a NUL byte within size, as the protocol asks.
                self.places = std::memchr(text, 0, size) == nullptr ||
                              keyMapNamesPlaces(static_cast<const char*>(text));
                ::munmap(text, size);
            }
        }
        ::close(fd);
    }
    // Nothing here needs these events, but libwayland aborts on an event whose handler is null, so
    // each has an empty one.
    static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
    {}
    static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t, std::uint32_t)
    {}
    static void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
};

WaylandKeymap* WaylandKeymap::forApplication()
{
    // Made once for the application; let go of before Qt closes the connection.
    static Listener* const listener = [] {
        wl_display* display = WaylandConnection::ofApplication();
        if (display == nullptr)
            return static_cast<Listener*>(nullptr);
        auto* made = new Listener;
        made->display = display;
        made->queue = wl_display_create_queue(display);
        wl_registry* registry = WaylandConnection::registryOn(display, made->queue);
        static const wl_registry_listener registryListener{Listener::global,
                                                           Listener::globalRemoved};
        // Has to come before the first round trip, or the announced globals would be dispatched
        // with nobody listening.
        wl_registry_add_listener(registry, &registryListener, made);
        // The seat, then its capabilities, then the keyboard's first map.
        for (int round = 0; round < 3; ++round)
            wl_display_roundtrip_queue(display, made->queue);
        // The bound seat and keyboard live on without the registry.
        wl_registry_destroy(registry);
        // The routine is a plain function pointer and cannot capture, so it reads the static
        // listener, set long before it runs. Keyboard and seat go before the queue they are
        // attached to. The WaylandKeymap handed out refers to this Listener and must not be asked
        // afterwards.
        qAddPostRoutine([] {
            if (listener->keyboard != nullptr)
                wl_keyboard_destroy(listener->keyboard);
            if (listener->seat != nullptr)
                wl_seat_destroy(listener->seat);
            wl_event_queue_destroy(listener->queue);
            delete listener;
        });
        return made;
    }();
    if (listener == nullptr)
        return nullptr;
    static WaylandKeymap keymap(*listener);
    return &keymap;
}

// Neither reads the socket nor waits, so it is cheap enough to ask for each key.
bool WaylandKeymap::keyCodesArePlaces() const
{
    // Qt reads the connection; what it read for this queue waits here.
    wl_display_dispatch_queue_pending(listener_.display, listener_.queue);
    return listener_.places;
}

} // namespace halcyon
