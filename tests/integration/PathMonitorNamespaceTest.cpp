// The path monitor in a network namespace of the test's own, with a veth pair inside it: every
// route and address change stays in that namespace.
#include "NetworkNamespace.h"
#include "core/network/HostNetworkEpoch.h"
#include "platform/linux/net/RtnetlinkPathMonitor.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

// Collects the paths the monitor delivers and feeds them to an epoch, as the bridge does.
class PathRecorder {
public:
    void deliver(const platform::NetworkPath& path)
    {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        epoch_.observe(path.satisfied, path.signature());
        changed_.notify_all();
    }
    // Waits until the last delivered path matches; answers whether it did in time.
    bool waitFor(const std::function<bool(const platform::NetworkPath&)>& matches)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s,
                                 [&] { return !paths_.empty() && matches(paths_.back()); });
    }
    std::int64_t epoch()
    {
        std::lock_guard lock(mutex_);
        return epoch_.value();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::NetworkPath> paths_;
    HostNetworkEpoch epoch_;
};

auto satisfiedVia(std::vector<std::string> gateways)
{
    std::sort(gateways.begin(), gateways.end());
    return [wanted = std::move(gateways)](const platform::NetworkPath& path) {
        auto seen = path.gateways;
        std::sort(seen.begin(), seen.end());
        return path.satisfied && seen == wanted;
    };
}

// The gateways exactly as the system listed them.
auto satisfiedViaInOrder(std::vector<std::string> gateways)
{
    return [gateways = std::move(gateways)](const platform::NetworkPath& path) {
        return path.satisfied && path.gateways == gateways;
    };
}

const auto unsatisfied = [](const platform::NetworkPath& path) { return !path.satisfied; };

class PathMonitorInNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!space.created())
            GTEST_SKIP() << "network namespaces cannot be made here";
        ASSERT_TRUE(space.ip("link set lo up"));
        ASSERT_TRUE(space.ip("link add v0 type veth peer name v1"));
        ASSERT_TRUE(space.ip("addr add 10.200.0.2/24 dev v0"));
        ASSERT_TRUE(space.ip("addr add 10.200.0.1/24 dev v1"));
        ASSERT_TRUE(space.ip("addr add 10.200.0.3/24 dev v1"));
        ASSERT_TRUE(space.ip("link set v1 up"));
        ASSERT_TRUE(space.ip("link set v0 up"));
        monitor.start([this](const platform::NetworkPath& path) { recorder.deliver(path); });
    }

    // Runs one step and waits for the path it should lead to.
    void step(const std::string& arguments,
              const std::function<bool(const platform::NetworkPath&)>& expected)
    {
        ASSERT_TRUE(space.ip(arguments)) << arguments;
        ASSERT_TRUE(recorder.waitFor(expected)) << arguments;
        // Let any late burst arrive before the counter is read.
        std::this_thread::sleep_for(300ms);
    }

    test::NetworkNamespace space;
    PathRecorder recorder;
    platform::RtnetlinkPathMonitor monitor{
        space.created() ? std::optional(std::filesystem::path(space.path())) : std::nullopt};
};

TEST_F(PathMonitorInNamespace, CountsANewNetworkOnceAndTheSameNetworkBackNotAtAll)
{
    ASSERT_TRUE(recorder.waitFor(unsatisfied));

    step("route add default via 10.200.0.1 dev v0", satisfiedVia({"10.200.0.1"}));
    EXPECT_EQ(recorder.epoch(), 0) << "the first satisfied path is only recorded";

    step("route del default", unsatisfied);
    step("route add default via 10.200.0.1 dev v0", satisfiedVia({"10.200.0.1"}));
    EXPECT_EQ(recorder.epoch(), 0) << "the same network after going offline is no change";

    step("route replace default via 10.200.0.3 dev v0", satisfiedVia({"10.200.0.3"}));
    EXPECT_EQ(recorder.epoch(), 1) << "a new gateway counts once";
}

TEST_F(PathMonitorInNamespace, GatewaysInAnotherOrderAreNoChange)
{
    step("route add default nexthop via 10.200.0.1 dev v0 nexthop via 10.200.0.3 dev v0",
         satisfiedViaInOrder({"10.200.0.1", "10.200.0.3"}));
    step("route replace default nexthop via 10.200.0.3 dev v0 nexthop via 10.200.0.1 dev v0",
         satisfiedViaInOrder({"10.200.0.3", "10.200.0.1"}));
    EXPECT_EQ(recorder.epoch(), 0);
}

TEST_F(PathMonitorInNamespace, AnInterfaceGoingDownTakesItsDefaultRouteWithIt)
{
    step("route add default via 10.200.0.1 dev v0", satisfiedVia({"10.200.0.1"}));
    step("link set v0 down", unsatisfied);
}

} // namespace
} // namespace halcyon
