// Route netlink dump answers: framing, then links, addresses and routes read from every message
// as the path monitor reads them.
#include "fuzz/FuzzInput.h"
#include "platform/linux/net/RtnetlinkMessages.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon::platform;
    // The kernel's buffer is aligned for nlmsghdr; so is this copy.
    std::vector<std::uint32_t> buffer((size + 3) / 4);
    if (size != 0)
        std::memcpy(buffer.data(), data, size);
    std::map<int, NetlinkLink> links;
    std::vector<NetlinkDefaultRoute> routes;
    bool complete = true;
    for (const std::uint32_t sequence : {1u, 2u, 3u}) {
        RtnetlinkMessages::forEachMessage(buffer.data(), size, sequence, complete,
                                          [&](const nlmsghdr& message) {
                                              RtnetlinkMessages::readLink(message, links);
                                              RtnetlinkMessages::readAddress(message, links);
                                              RtnetlinkMessages::readRoute(message, links, routes);
                                          });
    }
    return 0;
}
