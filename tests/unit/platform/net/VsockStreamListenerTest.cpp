// The peer check only: no vsock socket is opened here (the host's vsock is not the tests').
#include "platform/linux/net/VsockStreamListener.h"

#include <gtest/gtest.h>
#include <linux/vm_sockets.h>
#include <sys/un.h>

namespace halcyon::test {
namespace {
using platform::VsockStreamListener;

sockaddr_storage vsockPeer(std::uint32_t cid)
{
    sockaddr_storage peer{};
    auto* address = reinterpret_cast<sockaddr_vm*>(&peer);
    address->svm_family = AF_VSOCK;
    address->svm_cid = cid;
    address->svm_port = 1234;
    return peer;
}

TEST(VsockStreamListenerTest, AcceptsOnlyTheGuestCIDItIsGiven)
{
    EXPECT_EQ(VsockStreamListener::refusal(vsockPeer(7), sizeof(sockaddr_vm), 7), std::nullopt);
    EXPECT_EQ(VsockStreamListener::refusal(vsockPeer(8), sizeof(sockaddr_vm), 7),
              "已拒绝来自 CID 8 的连接：不是本虚拟机（CID 7）。");
    // A peer address too short to be a vsock address, or of another family, is never trusted.
    EXPECT_EQ(VsockStreamListener::refusal(vsockPeer(7), sizeof(sockaddr_vm) - 1, 7),
              "已拒绝来自 CID 未知 的连接：不是本虚拟机（CID 7）。");
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    EXPECT_NE(VsockStreamListener::refusal(unix, sizeof(sockaddr_un), 7), std::nullopt);
}

} // namespace
} // namespace halcyon::test
