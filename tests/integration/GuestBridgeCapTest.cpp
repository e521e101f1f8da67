// The bridge's connection cap, exactly: with the process allowed few descriptors, as many silent
// guests as the cap are held, the next is closed unanswered, and once one has gone another is
// served. The guests are another process, so their ends do not count against this one's limit.
#include "desktop/bridge/GuestBridge.h"
#include "platform/linux/net/UnixStreamListener.h"
#include "support/ChildProcess.h"
#include "support/SampleNode.h"
#include "support/TemporaryDirectory.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

// Holds argv[2] silent connections, then tries one more, then lets the first go and tries
// again until one is let in; then every held connection asks for its node.
constexpr const char* guestsProgram = R"(
import socket, sys, time
path, count, request = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
def connect():
    guest = socket.socket(socket.AF_UNIX)
    guest.connect(path)
    guest.settimeout(5)
    return guest
def ask(guest):
    answer = b""
    try:
        guest.sendall(request)
        while not answer.endswith(b"\n"):
            chunk = guest.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    return answer.decode()
def refused(guest):
    guest.settimeout(1)
    try:
        return guest.recv(1) == b""
    except socket.timeout:
        return False
    except OSError:
        return True
held = [connect() for _ in range(count)]
time.sleep(0.5)
print("beyond the cap refused:", refused(connect()))
held.pop(0).close()
for attempt in range(50):
    guest = connect()
    if not refused(guest):
        held.append(guest)
        break
    time.sleep(0.1)
print("let in after one went:", len(held) == count)
print("held and answered:", sum('"ok":true' in ask(guest) for guest in held))
)";

constexpr const char* nodeRequest =
    R"({"op":"node","wg_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="})"
    "\n";

int openDescriptorCount()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

TEST(GuestBridgeCap, ServesExactlyAsManyConnectionsAsTheCapAndTheNextOnceOneHasGone)
{
    const test::TemporaryDirectory folder;
    const NodeConfiguration node = test::sampleNode();
    NodeProvider provider = [&](const QString&) { return QtFuture::makeReadyFuture(node); };
    QStringList log;
    GuestBridge bridge([&] { return provider; }, [&](const QString& line) { log << line; },
                       nullptr);
    bridge.attach(std::make_unique<platform::UnixStreamListener>(folder / "bridge.sock"));
    QCoreApplication::processEvents();

    // A cap of a few dozen: half the limit, which leaves this process room for what it has
    // open and for the held connections.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    few.rlim_cur = 2 * (static_cast<rlim_t>(openDescriptorCount()) + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const std::size_t cap = GuestBridge::connectionLimit();
    ASSERT_EQ(cap, few.rlim_cur / 2);

    test::writeText(folder / "guests.py", guestsProgram);
    const pid_t guests =
        test::startProgram({"/usr/bin/python3", (folder / "guests.py").string(),
                            (folder / "bridge.sock").string(), std::to_string(cap), nodeRequest},
                           folder / "out", folder / "err");
    auto ended = std::async(std::launch::async, [guests] { return test::exitCodeOf(guests); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ended.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(ended.get(), 0) << test::readText(folder / "err");

    EXPECT_EQ(test::readText(folder / "out"), "beyond the cap refused: True\n"
                                              "let in after one went: True\n"
                                              "held and answered: " +
                                                  std::to_string(cap) + "\n");
    EXPECT_TRUE(log.contains(QStringLiteral("客户机连接过多，已立即关闭多余的连接。")))
        << log.join(QStringLiteral("\n")).toStdString();
}

} // namespace
} // namespace halcyon
