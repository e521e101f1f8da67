#include "platform/net/RtnetlinkMessages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <memory>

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

} // namespace
} // namespace halcyon::platform
