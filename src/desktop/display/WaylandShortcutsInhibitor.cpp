#include "desktop/display/WaylandShortcutsInhibitor.h"

#include "desktop/display/WaylandConnection.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <wayland-client.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace halcyon {

struct WaylandShortcutsInhibitor::Manager {
    wl_display* display = nullptr;
    zwp_keyboard_shortcuts_inhibit_manager_v1* global = nullptr;
    // The application's own binding of the compositor's (first) seat: Qt's may not exist.
    wl_seat* seat = nullptr;
    // The protocol allows one inhibitor per surface and seat; a second one is an error that
    // ends the application's connection.
    std::set<wl_surface*> inhibited;
};

namespace {

using Manager = WaylandShortcutsInhibitor::Manager;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t /*version*/)
{
    auto& manager = *static_cast<Manager*>(data);
    if (manager.global == nullptr &&
        std::strcmp(interface, zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name) == 0) {
        manager.global = static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(wl_registry_bind(
            registry, name, &zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
    } else if (manager.seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
        manager.seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void globalRemoved(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

// The compositor's globals are read on a queue of our own: dispatching Qt's queue from here
// would run Qt's handlers in the middle of a focus change.
void bindGlobals(Manager& manager)
{
    wl_event_queue* queue = wl_display_create_queue(manager.display);
    wl_registry* registry = WaylandConnection::registryOn(manager.display, queue);

    static const wl_registry_listener listener{global, globalRemoved};
    wl_registry_add_listener(registry, &listener, &manager);
    wl_display_roundtrip_queue(manager.display, queue);
    // What is made from them reports on Qt's queue, which the main thread dispatches (the
    // seat's own events have no listener and are dropped).
    for (auto* proxy :
         {reinterpret_cast<wl_proxy*>(manager.global), reinterpret_cast<wl_proxy*>(manager.seat)}) {
        if (proxy != nullptr)
            wl_proxy_set_queue(proxy, nullptr);
    }
    wl_registry_destroy(registry);
    wl_event_queue_destroy(queue);
}

} // namespace

std::unique_ptr<WaylandShortcutsInhibitor> WaylandShortcutsInhibitor::forApplication()
{
    // Looked up once for the application; let go of before Qt closes the connection.
    static Manager* const manager = [] {
        wl_display* display = WaylandConnection::ofApplication();
        if (display == nullptr)
            return static_cast<Manager*>(nullptr);
        auto* found = new Manager{display, nullptr, nullptr, {}};
        bindGlobals(*found);
        qAddPostRoutine([] {
            if (manager->global != nullptr)
                zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(manager->global);
            if (manager->seat != nullptr)
                wl_seat_destroy(manager->seat);
            delete manager;
        });
        return found;
    }();
    if (manager == nullptr || manager->global == nullptr || manager->seat == nullptr)
        return nullptr;
    return std::unique_ptr<WaylandShortcutsInhibitor>(new WaylandShortcutsInhibitor(*manager));
}

WaylandShortcutsInhibitor::WaylandShortcutsInhibitor(Manager& manager)
    : manager_(manager)
{}

WaylandShortcutsInhibitor::~WaylandShortcutsInhibitor()
{
    release();
}

void WaylandShortcutsInhibitor::inhibit(QWindow& window)
{
    if (inhibitor_ != nullptr)
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* surface = static_cast<wl_surface*>(
        native != nullptr ? native->nativeResourceForWindow("surface", &window) : nullptr);
    if (surface == nullptr || !manager_.inhibited.insert(surface).second)
        return;
    inhibitor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
        manager_.global, surface, manager_.seat);
    surface_ = surface;
    static const zwp_keyboard_shortcuts_inhibitor_v1_listener listener{activated, deactivated};
    zwp_keyboard_shortcuts_inhibitor_v1_add_listener(inhibitor_, &listener, this);
    wl_display_flush(manager_.display);
}

void WaylandShortcutsInhibitor::release()
{
    if (inhibitor_ == nullptr)
        return;
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(std::exchange(inhibitor_, nullptr));
    manager_.inhibited.erase(std::exchange(surface_, nullptr));
    wl_display_flush(manager_.display);
    active_ = false;
}

void WaylandShortcutsInhibitor::activated(void* data,
                                          zwp_keyboard_shortcuts_inhibitor_v1* /*inhibitor*/)
{
    static_cast<WaylandShortcutsInhibitor*>(data)->active_ = true;
}

void WaylandShortcutsInhibitor::deactivated(void* data,
                                            zwp_keyboard_shortcuts_inhibitor_v1* /*inhibitor*/)
{
    static_cast<WaylandShortcutsInhibitor*>(data)->active_ = false;
}

} // namespace halcyon
