#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <linux/netlink.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::platform {

// What the route netlink dumps say, read from the kernel's bytes without trusting a length.
struct NetlinkLink {
    std::string name;
    unsigned flags = 0;
    unsigned short type = 0;
    bool hasAddress = false;
};

struct NetlinkDefaultRoute {
    int interfaceIndex = 0;
    std::uint32_t metric = 0;
    std::optional<std::string> gateway;
};

namespace RtnetlinkMessages {

enum class DumpStep { more, done, failed };

// Hands each message of one received piece of a dump answer to visit, in order; only messages
// of sequence count. done at the end of the dump, failed for an error message, more when the
// next piece is still to come. complete turns false when the kernel marks the dump as
// interrupted by a change. data must be aligned for nlmsghdr.
DumpStep forEachMessage(const void* data, std::size_t size, std::uint32_t sequence, bool& complete,
                        const std::function<void(const nlmsghdr&)>& visit);

// RTM_NEWLINK: the link's name, flags and type.
void readLink(const nlmsghdr& message, std::map<int, NetlinkLink>& links);
// RTM_NEWADDR: marks a known link that has an address wider than link scope.
void readAddress(const nlmsghdr& message, std::map<int, NetlinkLink>& links);
// RTM_NEWROUTE: a default unicast route of the main table through a known link, one per next
// hop, with its gateway as text.
void readRoute(const nlmsghdr& message, const std::map<int, NetlinkLink>& links,
               std::vector<NetlinkDefaultRoute>& routes);

} // namespace RtnetlinkMessages
} // namespace halcyon::platform
