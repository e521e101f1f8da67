#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace halcyon::platform {

// Tells the application that the host is powering off, and holds the power-off back for a
// while so the guest can shut down first.
class PowerOffMonitor {
public:
    virtual ~PowerOffMonitor() = default;

    // Starts watching; poweringOff runs on the main thread when the host begins to power off.
    virtual void start(std::function<void()> poweringOff) = 0;
    // How long the host waits for the application once it has announced a power-off; nothing
    // while that is unknown.
    virtual std::optional<std::chrono::milliseconds> delayLimit() const = 0;
    // Lets a power-off go on at once: the application has done what it needed to.
    virtual void release() = 0;
};

} // namespace halcyon::platform
