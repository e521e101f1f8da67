/*
 * Pins down the text that tells one network path from another: interfaces as name/type in their
 * given order, a bar, then the gateways sorted.
 */
#include "platform/net/NetworkPath.h"

#include <gtest/gtest.h>

namespace halcyon::platform {
namespace {

TEST(NetworkPathSignature, ListsInterfacesInOrderAndGatewaysSorted)
{
    const NetworkPath path{
        true, {{"wlan0", "wifi"}, {"eth0", "wiredEthernet"}}, {"192.168.1.1", "10.0.0.1"}};
    EXPECT_EQ(path.signature(), "wlan0/wifi,eth0/wiredEthernet|10.0.0.1,192.168.1.1");
    // An empty path still yields the separator.
    EXPECT_EQ(NetworkPath{}.signature(), "|");
}

TEST(NetworkPathSignature, GatewaysInAnotherOrderAreTheSameButInterfacesAreNot)
{
    const NetworkPath path{true, {{"a", "wifi"}, {"b", "other"}}, {"10.0.0.1", "fe80::1%a"}};
    NetworkPath reordered = path;
    std::swap(reordered.gateways[0], reordered.gateways[1]);
    EXPECT_EQ(reordered.signature(), path.signature());
    // The gateways are still swapped here, but the check above showed they don't matter, so the
    // difference comes from the interfaces.
    std::swap(reordered.interfaces[0], reordered.interfaces[1]);
    EXPECT_NE(reordered.signature(), path.signature());
    NetworkPath retyped = path;
    retyped.interfaces[0].type = "wiredEthernet";
    EXPECT_NE(retyped.signature(), path.signature());
}

} // namespace
} // namespace halcyon::platform
