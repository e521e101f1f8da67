// The bridge with its real path monitor watching a network namespace of the test's own: the
// node handed to the guest carries the host network counter once that network has changed.
#include "ConcurrentGuests.h"
#include "NetworkNamespace.h"
#include "core/common/Json.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/linux/net/RtnetlinkPathMonitor.h"
#include "platform/linux/net/UnixStreamListener.h"
#include "support/TemporaryDirectory.h"

#include <future>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

// waitForChanges() counts log entries equal to this whole string, so it must match the bridge's
// own wording exactly. If the two drift apart, the wait runs out after 10 s.
const char* const changed = "本机网络已变化，客户机下次领取节点时会重建隧道";

class GuestBridgeInNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!space.created())
            GTEST_SKIP() << "network namespaces cannot be made here";
        for (const char* step :
             {"link add v0 type veth peer name v1", "addr add 10.201.0.2/24 dev v0",
              "addr add 10.201.0.1/24 dev v1", "addr add 10.201.0.3/24 dev v1", "link set v1 up",
              "link set v0 up", "route add default via 10.201.0.1 dev v0"})
            ASSERT_TRUE(space.ip(step)) << step;
        NodeProvider provider = [](const QString&) {
            return QtFuture::makeReadyFuture(
                NodeConfiguration{"n", "r", "198.51.100.7:443",
                                  "ba8QG2xFvbA9Khw2pmjDiELhr6z1WBBbRu/mNUJ8ExQ=", "10.66.0.2/32",
                                  "1.1.1.1", std::nullopt});
        };
        // The monitor gets the namespace's path, so route changes on the host itself cannot
        // disturb the counts.
        bridge = std::make_unique<GuestBridge>(
            [provider] { return provider; }, [this](const QString& line) { log << line; },
            std::make_unique<platform::RtnetlinkPathMonitor>(space.path()));
        bridge->attach(std::make_unique<platform::UnixStreamListener>(folder / "bridge.sock"));
    }

    json::Json node()
    {
        // The guest's exchange blocks, so it runs on a thread of its own while this one keeps
        // turning the event loop for the bridge. Waiting for the future directly would stop that
        // loop.
        auto round = std::async(std::launch::async, [this] {
            return test::runConcurrentGuests(
                folder / "bridge.sock", 1,
                R"({"op":"node","wg_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="})"
                "\n");
        });
        while (round.wait_for(0s) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return json::parse(round.get().answers.at(0))["node"];
    }

    // Turns the event loop until the bridge has logged count network changes.
    bool waitForChanges(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (log.count(QString::fromUtf8(changed)) < count &&
               std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Equality, not "at least": one surplus change logged by now fails the wait too.
        return log.count(QString::fromUtf8(changed)) == count;
    }

    // For steps that should log nothing there is no event to wait for, so the loop simply turns
    // for 500 ms to let a wrong change show up.
    void settle()
    {
        const auto until = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    test::NetworkNamespace space;
    test::TemporaryDirectory folder;
    QStringList log;
    // Declared last and so destroyed first, while the log its callback writes to, the socket's
    // folder and the namespace still exist.
    std::unique_ptr<GuestBridge> bridge;
};

TEST_F(GuestBridgeInNamespace, StampsTheNodeAfterEachNewNetworkButNotAfterTheSameOneReturns)
{
    settle();
    EXPECT_FALSE(node().contains("host_network"));

    ASSERT_TRUE(space.ip("route del default"));
    settle();
    ASSERT_TRUE(space.ip("route add default via 10.201.0.1 dev v0"));
    settle();
    EXPECT_FALSE(node().contains("host_network")) << "the same network back is no change";

    ASSERT_TRUE(space.ip("route replace default via 10.201.0.3 dev v0"));
    ASSERT_TRUE(waitForChanges(1));
    EXPECT_EQ(node()["host_network"], "1");

    ASSERT_TRUE(space.ip("route replace default via 10.201.0.1 dev v0"));
    ASSERT_TRUE(waitForChanges(2));
    EXPECT_EQ(node()["host_network"], "2");
    EXPECT_EQ(bridge->epoch().value(), 2);
}

} // namespace
} // namespace halcyon
