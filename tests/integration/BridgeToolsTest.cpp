// Black-box tests of the bridge tools: kelda-bridge-serve runs the real bridge on a UNIX socket,
// kelda-guest-node is the guest's side.
#include "core/common/FileSystem.h"
#include "support/TemporaryDirectory.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

#include <QProcess>
#include <QStringList>

namespace halcyon {
namespace {

// A key the server accepts, as the first test shows; the text "not-a-key" is the counterpart it
// refuses.
QString guestKey()
{
    return QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
}

// The paths are compiled in through macros. Any name other than kelda-bridge-serve gives the guest
// node, so a misspelt server name would start the wrong program.
QString tool(const QString& name)
{
    return name == QStringLiteral("kelda-bridge-serve") ? QStringLiteral(KELDA_BRIDGE_SERVE_BINARY)
                                                        : QStringLiteral(KELDA_GUEST_NODE_BINARY);
}

struct Outcome {
    // Stays -1 until a program has been run, so an Outcome that was never filled does not pass for
    // success.
    int exitCode = -1;
    std::string out;
    std::string err;
};

Outcome run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // False when the program could not be started or is still running after 30 s. The failure is
    // recorded and the function goes on, since a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Runs the server for the length of a test. The constructor returns once the server reports that
// it listens, or when it ends or stays silent for 10 s, so a test has to check listening() before
// it connects.
class BridgeServer {
public:
    // descriptorLimit: the server's limit on open descriptors (soft and hard), when given.
    BridgeServer(const std::filesystem::path& socket, const QStringList& providerArguments,
                 std::optional<rlim_t> descriptorLimit = std::nullopt)
    {
        if (descriptorLimit) {
            // Runs in the child between fork and exec, so the test process keeps its own limit.
            // The value is captured by copy, and the hard limit is lowered with the soft one so
            // that an ordinary process cannot raise it again.
            process_.setChildProcessModifier([limit = *descriptorLimit] {
                const rlimit files{limit, limit};
                ::setrlimit(RLIMIT_NOFILE, &files);
            });
        }
        // waitForReadyRead() watches the current read channel, and the line waited for comes on
        // standard error.
        process_.setReadChannel(QProcess::StandardError);
        process_.start(tool(QStringLiteral("kelda-bridge-serve")),
                       QStringList{QStringLiteral("--unix"), QString::fromStdString(socket)} +
                           providerArguments);
        // The line may arrive in pieces, so the text is collected and searched as a whole. The 10
        // s count anew after each piece.
        while (!listening() && process_.waitForReadyRead(10000))
            stderr_ += process_.readAllStandardError().toStdString();
        process_.setReadChannel(QProcess::StandardOutput);
    }
    ~BridgeServer()
    {
        // Reached with a live server when a failed assertion left the test early; terminate() has
        // already ended it otherwise.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool listening() const { return stderr_.find("listening on") != std::string::npos; }
    bool running() const { return process_.state() == QProcess::Running; }
    // Stops the server with SIGTERM; answers its exit code and everything it logged.
    std::pair<int, std::string> terminate()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        // Waiting also gathers the remaining output, and the exit code has no meaning before the
        // process has finished.
        process_.waitForFinished(10000);
        return {process_.exitCode(), process_.readAllStandardOutput().toStdString()};
    }

private:
    QProcess process_;
    // Start-up messages from standard error; terminate() returns standard output, which is where
    // the delivery log goes.
    std::string stderr_;
};

void writeTokyoNode(const std::filesystem::path& file)
{
    test::writeText(file, R"({"name":"东京 1","region":"JP","endpoint":"198.51.100.7:443",)"
                          R"("public_key":"ba8QG2xFvbA9Khw2pmjDiELhr6z1WBBbRu/mNUJ8ExQ=",)"
                          R"("address":"10.66.0.2/32","dns":"1.1.1.1","timezone":"Asia/Tokyo"})");
}

// A guest that connects and never sends a byte (or nothing, when the server's queue is full).
UniqueFd idleGuest(const std::filesystem::path& socketPath)
{
    // Non-blocking, because connecting to a UNIX socket whose queue is full would otherwise wait;
    // this way it fails and the caller gets an empty descriptor.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

TEST(BridgeTools, TheGuestGetsTheNodeFromTheFileAndTheServerLogsTheDelivery)
{
    test::TemporaryDirectory folder;
    writeTokyoNode(folder / "node.json");
    BridgeServer server(folder / "bridge.sock",
                        {QStringLiteral("--node"), QString::fromStdString(folder / "node.json")});
    ASSERT_TRUE(server.listening());

    // Goes through both programs and the socket: the node read from the file has to come out of
    // the guest's standard output, time zone included.
    const Outcome guest =
        run(tool(QStringLiteral("kelda-guest-node")),
            {QStringLiteral("--unix"), QString::fromStdString(folder / "bridge.sock"), guestKey()});
    EXPECT_EQ(guest.exitCode, 0) << guest.err;
    EXPECT_NE(guest.out.find(R"("ok":true)"), std::string::npos) << guest.out;
    EXPECT_NE(guest.out.find(R"("timezone":"Asia/Tokyo")"), std::string::npos) << guest.out;

    // The malformed key is sent to the same server, which must answer it with a message and keep
    // running for the SIGTERM below.
    const Outcome refused =
        run(tool(QStringLiteral("kelda-guest-node")),
            {QStringLiteral("--unix"), QString::fromStdString(folder / "bridge.sock"),
             QStringLiteral("not-a-key")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "{\"ok\":false,\"message\":\"客户机请求格式无效。\"}\n");

    const auto [exitCode, log] = server.terminate();
    EXPECT_EQ(exitCode, 0);
    // Compared whole, so each of the two requests may leave one line and nothing else may be
    // logged.
    EXPECT_EQ(log, "已向客户机下发节点：东京 1（JP）\n客户机节点请求失败：客户机请求格式无效。\n");
    // A stop by SIGTERM also removes the socket file.
    EXPECT_FALSE(std::filesystem::exists(folder / "bridge.sock"));
}

TEST(BridgeTools, AFailingProviderIsAnsweredWithItsMessage)
{
    test::TemporaryDirectory folder;
    BridgeServer server(folder / "bridge.sock",
                        {QStringLiteral("--fail"), QStringLiteral("获取节点配置失败。")});
    ASSERT_TRUE(server.listening());
    const Outcome guest =
        run(tool(QStringLiteral("kelda-guest-node")),
            {QStringLiteral("--unix"), QString::fromStdString(folder / "bridge.sock"), guestKey()});
    // The text given to --fail must reach the guest unchanged and appear in the server's log
    // behind its prefix.
    EXPECT_EQ(guest.exitCode, 1);
    EXPECT_EQ(guest.out, "{\"ok\":false,\"message\":\"获取节点配置失败。\"}\n");
    EXPECT_EQ(server.terminate().second, "客户机节点请求失败：获取节点配置失败。\n");
}

TEST(BridgeTools, RefuseIncompleteCommandLinesAndInvalidNodes)
{
    test::TemporaryDirectory folder;
    const QString serve = tool(QStringLiteral("kelda-bridge-serve"));
    const QString socket = QString::fromStdString(folder / "bridge.sock");
    // Exit code 2 stands for a wrong command line: no node source, two sources at once, or, for
    // the guest, no key. A readable command line with a bad node gives 1 instead.
    EXPECT_EQ(run(serve, {QStringLiteral("--unix"), socket}).exitCode, 2);
    EXPECT_EQ(run(serve, {QStringLiteral("--unix"), socket, QStringLiteral("--node"),
                          QStringLiteral("a.json"), QStringLiteral("--fail"), QStringLiteral("x")})
                  .exitCode,
              2);
    EXPECT_EQ(
        run(tool(QStringLiteral("kelda-guest-node")), {QStringLiteral("--unix"), socket}).exitCode,
        2);

    // The endpoint has no port, unlike the one in writeTokyoNode(), and that is enough for the
    // node to be rejected.
    test::writeText(folder / "node.json",
                    R"({"name":"n","region":"r","endpoint":"198.51.100.7",)"
                    R"("public_key":"ba8QG2xFvbA9Khw2pmjDiELhr6z1WBBbRu/mNUJ8ExQ=",)"
                    R"("address":"10.66.0.2/32","dns":"1.1.1.1"})");
    const Outcome invalid = run(serve, {QStringLiteral("--unix"), socket, QStringLiteral("--node"),
                                        QString::fromStdString(folder / "node.json")});
    EXPECT_EQ(invalid.exitCode, 1);
    EXPECT_NE(invalid.err.find("节点名称、公钥或连接地址无效。"), std::string::npos);
    // The node is checked without leaving a socket behind, so no guest could find a server that
    // has nothing to give.
    EXPECT_FALSE(std::filesystem::exists(folder / "bridge.sock"));
}

TEST(BridgeTools, MoreIdleGuestsThanDescriptorsLeaveTheServerAliveAndAGoodGuestAnswered)
{
    using namespace std::chrono_literals;
    test::TemporaryDirectory folder;
    writeTokyoNode(folder / "node.json");
    constexpr rlim_t descriptors = 64;
    BridgeServer server(folder / "bridge.sock",
                        {QStringLiteral("--node"), QString::fromStdString(folder / "node.json")},
                        descriptors);
    ASSERT_TRUE(server.listening());

    std::vector<UniqueFd> idle;
    // 3 * 64 makes 192 guests against a server limited to 64 descriptors. The vector keeps them
    // connected to the end of the test; entries that could not connect are empty.
    for (rlim_t i = 0; i < 3 * descriptors; ++i)
        idle.push_back(idleGuest(folder / "bridge.sock"));
    // Gives the server time to run into its limit before it is checked for being alive.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(server.running());

    // Connections over the cap are closed at once; the idle ones within it are given up on
    // after the request deadline, and then a good guest gets through.
    const auto begin = std::chrono::steady_clock::now();
    Outcome guest;
    // Attempts may fail while idle guests still hold the places, so only the last outcome counts.
    // The 30 s are checked between attempts.
    while (std::chrono::steady_clock::now() - begin < 30s) {
        guest = run(
            tool(QStringLiteral("kelda-guest-node")),
            {QStringLiteral("--unix"), QString::fromStdString(folder / "bridge.sock"), guestKey()});
        if (guest.exitCode == 0)
            break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(guest.exitCode, 0) << guest.err;
    EXPECT_NE(guest.out.find(R"("ok":true)"), std::string::npos) << guest.out;
    EXPECT_TRUE(server.running());

    const auto [exitCode, log] = server.terminate();
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(log.find("客户机连接过多，已立即关闭多余的连接。"), std::string::npos) << log;
    // Far fewer lines than the 192 guests: the message about surplus connections must not be
    // written once for each of them.
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 40) << log;
}

} // namespace
} // namespace halcyon
