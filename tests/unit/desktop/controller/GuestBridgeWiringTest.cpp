// The controller hands each new VM to its guest bridge, which answers the guest with the node
// the installed provider gives.
#include "ControllerFixture.h"
#include "desktop/bridge/GuestBridge.h"
#include "platform/net/UnixStreamListener.h"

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
const std::string guestKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

std::string askForNode(const std::filesystem::path& socketPath, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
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

class GuestBridgeWiring : public ControllerFixture {};

TEST_F(GuestBridgeWiring, TheGuestOfTheStartedVmGetsTheProvidersNode)
{
    const std::filesystem::path socketPath = folder / "bridge.sock";
    std::vector<std::uint32_t> listenedFor;
    machines.socketDevices = {{7}};
    VMController::Dependencies dependencies = parts();
    dependencies.makeGuestListener = [socketPath, &listenedFor](std::uint32_t cid) {
        listenedFor.push_back(cid);
        return std::unique_ptr<platform::StreamListener>(
            new platform::UnixStreamListener(std::filesystem::path(socketPath)));
    };
    controller = std::make_unique<VMController>(workspace, std::move(dependencies));
    controller->setNodeProvider([](const QString& key) {
        EXPECT_EQ(key.toStdString(), guestKey);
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
    std::atomic<bool> answered = false;
    std::thread guest([&] {
        answer = askForNode(socketPath, R"({"op":"node","wg_public_key":")" + guestKey + "\"}\n");
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
    guest.join();
    EXPECT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer;
    EXPECT_NE(answer.find("东京一号"), std::string::npos) << answer;
    EXPECT_NE(log().find("已向客户机下发节点：东京一号（东京）"), std::string::npos) << log();
}

} // namespace
} // namespace halcyon::test
