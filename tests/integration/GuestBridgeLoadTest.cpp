#include "ConcurrentGuests.h"
#include "core/common/Json.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/linux/net/RtnetlinkPathMonitor.h"
#include "platform/linux/net/UnixStreamListener.h"
#include "support/SampleNode.h"
#include "support/TemporaryDirectory.h"

#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

constexpr int guests = 1000;

TEST(GuestBridgeLoad, AnswersAThousandConcurrentGuestsAndLeavesNoSocketOpen)
{
    // Both ends of every connection live in this process, and every worker thread has a wakeup
    // descriptor of its own.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * guests + 512) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * guests + 512);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < 2 * guests + 512)
        GTEST_SKIP() << "too few file descriptors allowed for " << guests << " guests";

    test::TemporaryDirectory folder;
    const NodeConfiguration node = test::sampleNode();
    int providerCalls = 0;
    NodeProvider provider = [&](const QString&) {
        ++providerCalls;
        return QtFuture::makeReadyFuture(node);
    };
    int logLines = 0;
    GuestBridge bridge([&] { return provider; }, [&](const QString&) { ++logLines; },
                       std::make_unique<platform::RtnetlinkPathMonitor>());
    bridge.attach(std::make_unique<platform::UnixStreamListener>(folder / "bridge.sock"));
    const int socketsBefore = test::openSocketCount();

    auto round = std::async(std::launch::async, [&] {
        return test::runConcurrentGuests(
            folder / "bridge.sock", guests,
            R"({"op":"node","wg_public_key":")" +
                std::string("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=") + "\"}\n");
    });
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (round.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(round.wait_for(0s), std::future_status::ready);
    const test::GuestRound result = round.get();

    EXPECT_EQ(result.connectFailures, 0);
    int answered = 0;
    for (const std::string& answer : result.answers) {
        if (!answer.empty() && answer.back() == '\n' && json::parse(answer)["ok"] == true)
            ++answered;
    }
    EXPECT_EQ(answered, guests);
    EXPECT_EQ(providerCalls, guests);
    // Guests see their exchange end a moment before the bridge has forgotten it.
    const auto settled = std::chrono::steady_clock::now() + 10s;
    while (bridge.openConnectionCount() > 0 && std::chrono::steady_clock::now() < settled)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(bridge.openConnectionCount(), 0U);
    EXPECT_EQ(test::openSocketCount(), socketsBefore);
    EXPECT_EQ(logLines, guests);
}

} // namespace
} // namespace halcyon
