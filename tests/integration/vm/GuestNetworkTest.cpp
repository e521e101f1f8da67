// The guest's NAT in a real guest: it takes its address by DHCP, reaches the host's network
// address and the name servers, and cannot reach services that listen only on the host's
// loopback, through its gateway or otherwise.
#include "QemuWorkspaceFixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace halcyon::test {
namespace {

// Answers every connection on address (a random port) with word, then closes it.
class WordServer {
public:
    WordServer(const std::string& address, std::string word)
        : word_(std::move(word))
    {
        socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        socklen_t length = sizeof local;
        const timeval wake{0, 200'000};
        EXPECT_EQ(::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake), 0);
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&local), length), 0);
        EXPECT_EQ(::listen(socket_.get(), 8), 0);
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        thread_ = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                const UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (connection)
                    (void)!::write(connection.get(), word_.data(), word_.size());
            }
        });
    }

    int port() const { return port_; }

private:
    std::string word_;
    UniqueFd socket_;
    int port_ = 0;
    std::jthread thread_;
};

// The host's first IPv4 address outside the loopback, as the guest would reach another machine.
std::optional<std::string> hostNetworkAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN];
        found = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    }
    ::freeifaddrs(list);
    return found;
}

bool hostResolves(const char* name)
{
    addrinfo* result = nullptr;
    const bool resolved = ::getaddrinfo(name, "443", nullptr, &result) == 0;
    if (result != nullptr)
        ::freeaddrinfo(result);
    return resolved;
}

// The guest's network processes this process still has (below the run's keeper).
std::vector<pid_t> networkProcesses()
{
    std::vector<pid_t> found;
    for (const pid_t child : descendants()) {
        try {
            // passt runs as passt.avx2 where the processor has it.
            if (readFile("/proc/" + std::to_string(child) + "/comm").rfind("passt", 0) == 0)
                found.push_back(child);
        } catch (...) {
            // ended meanwhile
        }
    }
    return found;
}

int networkProcessesLeft()
{
    return static_cast<int>(networkProcesses().size());
}

class GuestNetworkTest : public QemuWorkspaceFixture {};

TEST_F(GuestNetworkTest, TheGuestReachesTheHostsNetworkButNotItsLoopback)
{
    const auto hostAddress = hostNetworkAddress();
    if (!hostAddress)
        GTEST_SKIP() << "this host has no network address besides its loopback";
    const WordServer loopbackOnly("127.0.0.1", "loopback-secret");
    const WordServer onTheNetwork(*hostAddress, "network-open");
    const char* name = "deb.debian.org";

    const fs::path share = folder / "share";
    fs::create_directories(share);
    // The guest prints what a connection to target:port answered, or why there was none. Its
    // input stays open until the answer has come: the guest does not close first.
    const auto probe = [](const std::string& label, const std::string& target, int port) {
        return "echo \"halcyon-guest: " + label + " [$(sleep 3 | nc -w 5 " + target + " " +
               std::to_string(port) + " 2>&1)]\"\n";
    };
    // 10.0.2.2 is the gateway and 10.0.2.3 the name server of QEMU's own user-mode network,
    // both of which lead to the host's loopback there; 127.0.0.1 is the guest's own.
    std::string script;
    for (const char* target : {"10.0.2.2", "10.0.2.3", "127.0.0.1"})
        script += probe(std::string("loopback via ") + target, target, loopbackOnly.port());
    script += probe("network address", *hostAddress, onTheNetwork.port());
    script += std::string("nslookup ") + name +
              " >/dev/null 2>&1 && echo 'halcyon-guest: names resolve' ||"
              " echo 'halcyon-guest: names do not resolve'\n";
    writeText(share / "run.sh", script);
    prepare("network.raw",
            R"({"cpus":1,"memoryGiB":2,"diskGiB":20,"sharedFolder":")" + share.string() + "\"}");
    if (HasFatalFailure())
        return;
    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    const std::string console = readFile(*current->machine->consoleLog());

    EXPECT_THAT(console, testing::HasSubstr("halcyon-guest: network 10.0.2.15/24 via 10.0.2.2"));
    EXPECT_THAT(console, testing::HasSubstr("halcyon-guest: network address [network-open]"));
    EXPECT_THAT(console, testing::Not(testing::HasSubstr("loopback-secret")));
    for (const char* target : {"10.0.2.2", "10.0.2.3", "127.0.0.1"})
        EXPECT_THAT(console, testing::HasSubstr(std::string("halcyon-guest: loopback via ") +
                                                target + " ["));
    if (hostResolves(name)) {
        EXPECT_THAT(console, testing::HasSubstr("halcyon-guest: names resolve"));
    }
    controller->shutdown();
    EXPECT_TRUE(waitForStatus("已停止")) << status();
    EXPECT_EQ(networkProcessesLeft(), 0);
}

TEST_F(GuestNetworkTest, ANetworkThatEndsWhileTheGuestRunsIsLogged)
{
    prepare("linux.raw");
    if (HasFatalFailure())
        return;
    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    const auto networks = networkProcesses();
    ASSERT_EQ(networks.size(), 1U);
    ASSERT_EQ(::kill(networks.front(), SIGKILL), 0);

    const fs::path keeperLog = current->machine->consoleLog()->parent_path() / "keeper.log";
    const std::string note =
        "the guest's network 0 (passt) ended while the guest runs (signal 9): the guest has no "
        "network on this card until its next start";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return readFile(keeperLog).find(note) != std::string::npos; }, 10000))
        << readFile(keeperLog);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return log().find("虚拟机网络已中断：网络进程意外退出，重新启动虚拟机后恢复。") !=
                   std::string::npos;
        },
        10000))
        << log();
    EXPECT_EQ(status(), "运行中") << "the guest runs on";
    controller->shutdown();
    EXPECT_TRUE(waitForStatus("已停止")) << status();
    const std::string notes = readFile(keeperLog);
    EXPECT_EQ(notes.find("(passt) ended", notes.find(note) + note.size()), std::string::npos)
        << "noted once, and not again when the emulator ended";
}

} // namespace
} // namespace halcyon::test
