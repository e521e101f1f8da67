#pragma once

struct wl_display;
struct wl_event_queue;
struct wl_registry;

namespace halcyon::WaylandConnection {

// The application's connection to the compositor, from Qt's platform native interface (Qt's
// private API); null off Wayland.
wl_display* ofApplication();

// The compositor's registry, its events read on queue: dispatching Qt's own queue from the
// window's code would run Qt's handlers in the middle of its own work.
wl_registry* registryOn(wl_display* display, wl_event_queue* queue);

} // namespace halcyon::WaylandConnection
