/*
 * Gives access to the Wayland connection Qt already holds and makes registries on it with an event
 * queue of their own.
 */
#include "desktop/display/WaylandConnection.h"

#include <wayland-client.h>

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

namespace halcyon::WaylandConnection {

wl_display* ofApplication()
{
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return static_cast<wl_display*>(
        native != nullptr ? native->nativeResourceForIntegration("wl_display") : nullptr);
}

// The wrapper carries the queue, so the registry is born on it and no event can slip into the
// default queue first.
wl_registry* registryOn(wl_display* display, wl_event_queue* queue)
{
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    return registry;
}

} // namespace halcyon::WaylandConnection
