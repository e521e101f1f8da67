#include "platform/linux/net/RtnetlinkMessages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <sys/socket.h>

namespace halcyon::platform {
namespace {

// A message whose length is not a multiple of four ends the piece: the walk must stop there
// rather than step past the end (run under AddressSanitizer, the buffer is exactly this long).
TEST(RtnetlinkMessagesTest, AnUnalignedLastMessageEndsTheWalkInsideThePiece)
{
    constexpr std::size_t size = sizeof(nlmsghdr) + 1;
    nlmsghdr header{};
    header.nlmsg_len = size;
    header.nlmsg_type = RTM_NEWLINK;
    header.nlmsg_seq = 1;
    const auto copy = std::make_unique<unsigned char[]>(size); // new[] aligns it for nlmsghdr
    std::memcpy(copy.get(), &header, sizeof header);

    bool complete = true;
    int visited = 0;
    std::map<int, NetlinkLink> links;
    const auto step = RtnetlinkMessages::forEachMessage(
        copy.get(), size, 1, complete, [&](const nlmsghdr& message) {
            ++visited;
            RtnetlinkMessages::readLink(message, links);
        });
    EXPECT_EQ(step, RtnetlinkMessages::DumpStep::more);
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(links.empty()); // too short to hold a link's header
}

// A default route whose list of next hops is shorter than one hop's header, at the very end of
// the piece: reading it must not touch a byte past the attribute.
TEST(RtnetlinkMessagesTest, ANextHopListShorterThanOneHopEndsInsideTheAttribute)
{
    for (const std::size_t hopBytes : {0, 1, 2, 3, 7}) {
        const std::size_t size = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(hopBytes);
        const auto copy = std::make_unique<unsigned char[]>(size);
        std::memset(copy.get(), 0x40, size); // a hop "length" that looks plausible
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(size);
        header.nlmsg_type = RTM_NEWROUTE;
        header.nlmsg_seq = 1;
        rtmsg route{};
        route.rtm_family = AF_INET;
        route.rtm_table = RT_TABLE_MAIN;
        route.rtm_type = RTN_UNICAST;
        rtattr attribute{};
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(hopBytes));
        attribute.rta_type = RTA_MULTIPATH;
        std::memcpy(copy.get(), &header, sizeof header);
        std::memcpy(copy.get() + NLMSG_LENGTH(0), &route, sizeof route);
        std::memcpy(copy.get() + NLMSG_LENGTH(sizeof(rtmsg)), &attribute, sizeof attribute);

        bool complete = true;
        const std::map<int, NetlinkLink> links = {{0x40404040, {}}};
        std::vector<NetlinkDefaultRoute> routes;
        RtnetlinkMessages::forEachMessage(
            copy.get(), size, 1, complete,
            [&](const nlmsghdr& message) { RtnetlinkMessages::readRoute(message, links, routes); });
        EXPECT_TRUE(routes.empty()) << hopBytes << " bytes of hops";
    }
}

} // namespace
} // namespace halcyon::platform
