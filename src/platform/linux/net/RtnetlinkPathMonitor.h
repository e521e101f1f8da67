#pragma once

#include "platform/net/PathMonitor.h"
#include "platform/posix/StoppableThread.h"

#include <filesystem>
#include <optional>

namespace halcyon::platform {

// The path monitor over rtnetlink: listens for link, address and route changes, and after each
// burst of them reads links, addresses and default routes afresh. Satisfied means a default
// route leaves through an interface that is up; interface types come from sysfs (wireless
// devices) and the link type (Ethernet).
class RtnetlinkPathMonitor final : public PathMonitor {
public:
    // Watches the process's own network namespace, or the one bound at networkNamespace (such
    // as "/run/netns/NAME"): the monitor's thread joins it before opening its sockets.
    explicit RtnetlinkPathMonitor(
        std::optional<std::filesystem::path> networkNamespace = std::nullopt);
    ~RtnetlinkPathMonitor() override;

    // Throws std::system_error when the namespace cannot be joined or netlink cannot be opened.
    void start(UpdateHandler update) override;
    void stop() override;

private:
    std::optional<std::filesystem::path> networkNamespace_;
    StoppableThread thread_;
};

} // namespace halcyon::platform
