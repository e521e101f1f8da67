/*
 * Feeds a HostNetworkEpoch sequences of usable and unusable observations and checks when its
 * counter moves and what stamp writes.
 */
#include "core/network/HostNetworkEpoch.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

TEST(HostNetworkEpoch, FirstUsablePathIsOnlyRecorded)
{
    HostNetworkEpoch epoch;
    EXPECT_FALSE(epoch.observe(false, "offline"));
    EXPECT_FALSE(epoch.observe(true, "eth0/wiredEthernet|10.0.0.1"));
    EXPECT_EQ(epoch.value(), 0);
}

TEST(HostNetworkEpoch, SameNetworkAfterGoingOfflineIsNoChange)
{
    HostNetworkEpoch epoch;
    // The unusable "b" does not replace the remembered "a", so the return to "a" is no change. The
    // later moves to "b" and back to "a" count once each, giving 2.
    epoch.observe(true, "a");
    EXPECT_FALSE(epoch.observe(false, "b"));
    EXPECT_FALSE(epoch.observe(true, "a"));
    EXPECT_EQ(epoch.value(), 0);
    EXPECT_TRUE(epoch.observe(true, "b"));
    EXPECT_FALSE(epoch.observe(true, "b"));
    EXPECT_TRUE(epoch.observe(true, "a"));
    EXPECT_EQ(epoch.value(), 2);
}

TEST(HostNetworkEpoch, StampsTheCounterAsDecimalTextOnceItCounts)
{
    HostNetworkEpoch epoch;
    const json::Json node = {{"name", "n"}, {"host_network", "stale"}};
    EXPECT_EQ(epoch.stamp({{"name", "n"}}), json::Json({{"name", "n"}}));
    epoch.observe(true, "a");
    epoch.observe(true, "b");
    EXPECT_EQ(epoch.stamp({{"name", "n"}})["host_network"], "1");
    epoch.observe(true, "c");
    // The stale text in the node is overwritten, not kept.
    EXPECT_EQ(epoch.stamp(node)["host_network"], "2");
}

} // namespace
} // namespace halcyon
