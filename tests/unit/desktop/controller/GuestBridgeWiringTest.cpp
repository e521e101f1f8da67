// The controller hands each new VM to its guest bridge, which answers the guest with the node
// the installed provider gives.
#include "../bridge/FakePathMonitor.h"
#include "ControllerFixture.h"
#include "core/common/Errors.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/linux/net/UnixStreamListener.h"

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QFuture>
#include <QPromise>
#include <QTest>

namespace halcyon::test {
namespace {

// 32 bytes, canonical base64, not all zero.
constexpr const char* guestKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

// Blocks until the other side closes the connection, so the tests run it on a thread of its own
// while the main thread keeps handling events.
std::string askForNode(const std::filesystem::path& socketPath, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf always terminates the string and cuts a path that exceeds the small fixed array of
    // sun_path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // Distinct from any answer of the bridge, so a test can tell a closed listener from a
        // refused request.
        return "(no connection)";
    }
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char c = 0;
    while (::read(fd, &c, 1) == 1) // the bridge closes after its one answer
        answer += c;
    ::close(fd);
    return answer;
}

// The fixture's base has already made a controller with its default parts; these tests replace it
// before starting a VM, since the listener factory is handed over at construction.
class GuestBridgeWiring : public ControllerFixture {
protected:
    // A controller whose VMs have a socket device and whose guest listener is a UNIX socket at
    // socketPath (as every VM's vsock listener takes port 5200).
    void useControllerListeningAt(const std::filesystem::path& socketPath)
    {
        machines.vhostVsockPresent = [] { return true; };
        VMController::Dependencies dependencies = parts();
        // The path is captured by value because the factory is called later, at a start, when the
        // argument of this function is gone.
        dependencies.makeGuestListener = [socketPath](const platform::SocketDevice&) {
            return std::unique_ptr<platform::StreamListener>(
                new platform::UnixStreamListener(std::filesystem::path(socketPath)));
        };
        controller = std::make_unique<VMController>(workspace, std::move(dependencies));
    }
};

TEST_F(GuestBridgeWiring, TheGuestOfTheStartedVmGetsTheProvidersNode)
{
    const std::filesystem::path socketPath = folder / "bridge.sock";
    std::vector<std::uint32_t> listenedFor;
    machines.vhostVsockPresent = [] { return true; };
    // A recognisable number, expected again in listenedFor: it shows that the listener was made
    // for the device of this very VM.
    machines.nextGuestCID = 7;
    VMController::Dependencies dependencies = parts();
    dependencies.makeGuestListener = [socketPath,
                                      &listenedFor](const platform::SocketDevice& device) {
        listenedFor.push_back(device.guestCID->value());
        return std::unique_ptr<platform::StreamListener>(
            new platform::UnixStreamListener(std::filesystem::path(socketPath)));
    };
    controller = std::make_unique<VMController>(workspace, std::move(dependencies));
    controller->setNodeProvider([](const QString& key) {
        EXPECT_EQ(key.toStdString(), guestKey);
        // The promise is started, filled and finished before its future is returned, so the bridge
        // receives a result that is already there.
        QPromise<NodeConfiguration> promise;
        promise.start();
        promise.addResult(NodeConfiguration{"东京一号", "东京", "198.51.100.7:443",
                                            "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=",
                                            "10.66.0.2/32", "1.1.1.1", std::nullopt});
        promise.finish();
        return promise.future();
    });
    placeDisk();
    start();
    settle();
    ASSERT_EQ(listenedFor, std::vector<std::uint32_t>{7});
    ASSERT_NE(controller->bridge(), nullptr);

    std::string answer;
    // Set only after answer has been written; the main thread polls this flag and reads answer
    // after the join.
    std::atomic<bool> answered = false;
    std::thread guest([&] {
        answer = askForNode(socketPath,
                            std::string(R"({"op":"node","wg_public_key":")") + guestKey + "\"}\n");
        answered = true;
    });
    // Waiting here runs the event loop. Joining straight away would stop the main thread from
    // handling events while the guest waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
    guest.join();
    EXPECT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer;
    EXPECT_NE(answer.find("东京一号"), std::string::npos) << answer;
    EXPECT_NE(log().find("已向客户机下发节点：东京一号（东京）"), std::string::npos) << log();
}

TEST_F(GuestBridgeWiring, ARestartedVmIsServedAtItsNewCIDAndTheNetworkCounterIsKept)
{
    const std::filesystem::path socketPath = folder / "bridge.sock";
    std::vector<std::uint32_t> listenedFor;
    machines.vhostVsockPresent = [] { return true; };
    machines.nextGuestCID = 7;
    // Only observes: the monitor belongs to whoever receives it from the factory, so the pointer
    // is good only as long as that owner keeps it.
    test::FakePathMonitor* monitor = nullptr;
    VMController::Dependencies dependencies = parts();
    dependencies.makePathMonitor = [&monitor] {
        auto made = std::make_unique<test::FakePathMonitor>();
        monitor = made.get();
        return made;
    };
    // Every listener takes the same address, as every VM's takes vsock port 5200: the next one
    // can only bind once the last one has been released.
    dependencies.makeGuestListener = [socketPath,
                                      &listenedFor](const platform::SocketDevice& device) {
        listenedFor.push_back(device.guestCID->value());
        return std::unique_ptr<platform::StreamListener>(
            new platform::UnixStreamListener(std::filesystem::path(socketPath)));
    };
    controller = std::make_unique<VMController>(workspace, std::move(dependencies));
    placeDisk();
    start();
    machines.last().finishStart();
    settle();
    ASSERT_NE(monitor, nullptr);
    monitor->report({true, {{"eth0", "wiredEthernet"}}, {"10.0.0.1"}});
    // Differs from the first report only in the last address. The epoch is 1 after the two, not 2,
    // so the count follows changes rather than reports.
    monitor->report({true, {{"eth0", "wiredEthernet"}}, {"192.168.1.1"}});
    settle();
    GuestBridge* bridge = controller->bridge();
    ASSERT_EQ(bridge->epoch().value(), 1);

    machines.last().guestPowersOff();
    settle();
    start();
    settle();
    // The second start must ask for a listener again, for the new VM's 8 rather than the 7 of the
    // one that powered off.
    EXPECT_EQ(listenedFor, (std::vector<std::uint32_t>{7, 8}));
    // The bridge outlives its VM: the same object serves the next one, which is how the epoch
    // stays at 1.
    EXPECT_EQ(controller->bridge(), bridge);
    EXPECT_EQ(bridge->epoch().value(), 1);
    EXPECT_FALSE(controller->error()) << log();
}

// Whoever holds the port would answer the guest: a start that cannot take it ends there,
// with no VM.
TEST_F(GuestBridgeWiring, AStartWhosePortIsTakenEndsWithoutAVm)
{
    const std::filesystem::path socketPath = folder / "bridge.sock";
    // Bound before the controller starts and held until the test ends, so the controller's own
    // listener finds the path in use.
    const platform::UnixStreamListener otherProcess{std::filesystem::path(socketPath)};
    useControllerListeningAt(socketPath);
    placeDisk();
    start();
    settle();

    // The machine was made and dropped unstarted (it is gone: only the controller is asked).
    ASSERT_EQ(machines.made.size(), 1U);
    EXPECT_EQ(controller->machine(), nullptr);
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->active());
    const std::string message = error();
    // rfind from position 0 matches only at the start, so this checks a prefix; the length check
    // after it requires a reason to follow.
    EXPECT_EQ(message.rfind(VMController::guestListenerFailedMessage, 0), 0U) << message;
    EXPECT_GT(message.size(), VMController::guestListenerFailedMessage.size()); // and why
    EXPECT_NE(log().find(message), std::string::npos);
    EXPECT_EQ(log().find("从磁盘启动"), std::string::npos);
}

// Nobody answers on the port once the VM has stopped, however it stopped.
// The host has no vhost-vsock: the VM runs without its socket device, and the log says what
// the guest misses and why, once per start.
TEST_F(GuestBridgeWiring, AVmWithoutASocketDeviceSaysTheGuestGetsNoExitNode)
{
    machines.vhostVsockPresent = [] { return false; };
    placeDisk();
    start();
    ASSERT_EQ(machines.made.size(), 1U);
    EXPECT_TRUE(machines.last().socketDevices().empty());
    EXPECT_FALSE(controller->error());
    const std::string line =
        "  本机没有 /dev/vhost-vsock（未加载内核模块 vhost_vsock），虚拟机没有 vsock "
        "设备：客户机本次拿不到出口节点。\n";
    EXPECT_NE(log().find(line), std::string::npos) << log();
    // First and last occurrence coincide, so the line was logged once. The check before it is
    // needed, as both searches would also agree if the line were missing.
    EXPECT_EQ(log().find(line), log().rfind(line));
}

TEST_F(GuestBridgeWiring, TheListenerClosesWhenTheVmStops)
{
    const std::filesystem::path socketPath = folder / "bridge.sock";
    useControllerListeningAt(socketPath);
    controller->setNodeProvider([](const QString&) {
        QPromise<NodeConfiguration> promise;
        promise.start();
        // A provider that fails still gets the guest an answer, with "ok":false, which is enough
        // to prove that somebody is listening.
        promise.setException(std::make_exception_ptr(ServiceError("没有节点。")));
        promise.finish();
        return promise.future();
    });
    placeDisk();
    const std::string request =
        std::string(R"({"op":"node","wg_public_key":")") + guestKey + "\"}\n";
    const auto ask = [&] {
        std::string answer;
        std::atomic<bool> answered = false;
        std::thread guest([&] {
            answer = askForNode(socketPath, request);
            answered = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 10000));
        guest.join();
        return answer;
    };
    // Three ways to stop: the guest powers off, the machine's state becomes stopped, or the
    // machine fails with an error.
    const std::vector<std::function<void(FakeMachine&)>> stops = {
        [](FakeMachine& machine) { machine.guestPowersOff(); },
        [](FakeMachine& machine) { machine.setState(platform::MachineState::stopped); },
        [](FakeMachine& machine) {
            machine.failWith(std::make_exception_ptr(std::runtime_error("crashed")));
        },
    };
    // One controller goes through all the runs on the same socket path, so each later start also
    // depends on the previous listener having been released.
    for (std::size_t i = 0; i < stops.size(); ++i) {
        start();
        machines.last().finishStart();
        settle();
        EXPECT_NE(ask().find(R"("ok":false)"), std::string::npos) << "run " << i;
        stops[i](machines.last());
        // Lets the controller handle the stop before the checks; asking earlier could still find
        // the listener open.
        settle();
        EXPECT_FALSE(controller->active()) << "run " << i;
        EXPECT_EQ(ask(), "(no connection)") << "run " << i;
    }
}

} // namespace
} // namespace halcyon::test
