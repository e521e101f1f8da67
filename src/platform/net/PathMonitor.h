#pragma once

#include "platform/net/NetworkPath.h"

#include <functional>

namespace halcyon::platform {

// Watches the host's network path. After start(), the update handler runs on the monitor's own
// thread with the current path, then with every path that differs from the last one delivered.
class PathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath& path)>;

    virtual ~PathMonitor() = default;
    // Call at most once.
    virtual void start(UpdateHandler update) = 0;
    // Stops watching and joins the thread: no update runs once this returns. Idempotent.
    virtual void stop() = 0;
};

} // namespace halcyon::platform
