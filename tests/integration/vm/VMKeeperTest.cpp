// The guest outliving the window: the real application under its own X server and session bus,
// with the tiny test guest under QEMU, started by pressing its start button through the
// accessibility bus. What happens to the guest when the application, its display or the
// keeper dies.
#include "AccessibleApplication.h"
#include "DesktopSession.h"
#include "ProcessTable.h"
#include "core/common/FileSystem.h"
#include "platform/linux/vm/QemuInstallation.h"
#include "platform/linux/vmruntime/KeeperArguments.h"
#include "platform/linux/vmruntime/KeeperLink.h"
#include "platform/linux/vmruntime/MachineProcess.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto bootTimeout = 180s; // TCG on two shared cores
// The keeper's grace for a guest whose application has gone.
constexpr auto grace = 20s;
QString startButton()
{
    return QStringLiteral("启动工作台");
}

QString waitingText()
{
    return QStringLiteral("等待上次的客户机关机…");
}

const fs::path& guestFolder()
{
    static const fs::path folder = [] {
        const fs::path script = fs::path(HALCYON_SOURCE_DIR) / "scripts" / "build-test-guest";
        return fs::path(lastOutputLine("bash '" + script.string() + "'"));
    }();
    return folder;
}

// The living processes (not those ended and waiting to be collected).
std::vector<ProcessEntry> processes()
{
    std::vector<ProcessEntry> found;
    for (const auto& process : processTable())
        if (process.state != 'Z')
            found.push_back(process);
    return found;
}

std::vector<pid_t> childrenOf(pid_t parent, const std::string& namePrefix)
{
    std::vector<pid_t> found;
    for (const auto& process : processes()) {
        if (process.parent == parent && process.name.rfind(namePrefix, 0) == 0)
            found.push_back(process.pid);
    }
    return found;
}

// A process watched through its process descriptor.
struct Watched {
    pid_t pid = -1;
    UniqueFd descriptor;

    explicit Watched(pid_t id)
        : pid(id)
        , descriptor(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)))
    {}
    bool endsWithin(std::chrono::milliseconds timeout) const
    {
        pollfd ended{descriptor.get(), POLLIN, 0};
        return ::poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
    }
    bool ended() const { return endsWithin(0ms); }
};

// The processes of one VM run and its console, open so it can be read after the run's folder
// has gone.
struct GuestRun {
    std::unique_ptr<Watched> keeper;
    std::unique_ptr<Watched> emulator;
    std::vector<std::unique_ptr<Watched>> networks;
    fs::path folder;
    UniqueFd console;

    std::string consoleText() const
    {
        std::string text;
        char buffer[4096];
        off_t at = 0;
        for (ssize_t n; (n = ::pread(console.get(), buffer, sizeof buffer, at)) > 0; at += n)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    bool allEnded() const
    {
        bool ended = keeper->ended() && emulator->ended();
        for (const auto& network : networks)
            ended = ended && network->ended();
        return ended;
    }
};

long long milliseconds(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

class VMKeeperTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/dev/vhost-vsock", F_OK) == 0)
            GTEST_SKIP() << "with vhost-vsock the application would listen on this host's vsock";
        ASSERT_TRUE(session.ready()) << "Xvfb or dbus-daemon did not start";
    }

    void TearDown() override
    {
        for (auto& application : applications) {
            application->kill();
            application->waitForFinished(5000);
        }
        // Through their process descriptors: a pid may have been reused by now.
        for (const auto& keeper : keepers)
            ::syscall(SYS_pidfd_send_signal, keeper.get(), SIGKILL, nullptr, 0);
    }

    void prepareWorkspace(const std::string& disk)
    {
        ASSERT_TRUE(fs::exists(guestFolder() / disk)) << "scripts/build-test-guest failed";
        const fs::path workspace = home / "data" / "KeldaHalcyon" / "default";
        fs::create_directories(workspace);
        fs::copy_file(guestFolder() / disk, workspace / "disk.raw");
        writeText(workspace / "settings.json", R"({"cpus":1,"memoryGiB":2,"diskGiB":20})");
    }

    // ownGroup: in a process group of its own, as a desktop session starts it.
    QProcess& startApplication(bool ownGroup = false)
    {
        auto application = std::make_unique<QProcess>();
        if (ownGroup)
            application->setChildProcessModifier([] { ::setsid(); });
        application->setProcessEnvironment(session.environment());
        application->setStandardOutputFile(QProcess::nullDevice());
        application->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application->start(QStringLiteral(KELDA_HALCYON_BINARY), {});
        EXPECT_TRUE(application->waitForStarted());
        applications.push_back(std::move(application));
        return *applications.back();
    }

    // Presses the start button (unless a start is under way) and waits until the guest reacts
    // to its power button.
    GuestRun startGuest(QProcess& application, bool press = true)
    {
        GuestRun run;
        const auto pid = static_cast<pid_t>(application.processId());
        AccessibleApplication window(session.busAddress(), pid);
        if (press) {
            EXPECT_TRUE(window.press(startButton(), 60s)) << "no start button";
        }
        const auto deadline = Clock::now() + bootTimeout;
        while (Clock::now() < deadline && !run.console) {
            const auto found = childrenOf(pid, "kelda-vm-keeper");
            if (!found.empty() && !run.keeper) {
                run.keeper = std::make_unique<Watched>(found.front());
                keepers.emplace_back(static_cast<int>(::syscall(SYS_pidfd_open, found.front(), 0)));
            }
            if (run.keeper && !run.emulator) {
                const auto emulators = childrenOf(run.keeper->pid, "qemu-system");
                if (!emulators.empty()) {
                    run.emulator = std::make_unique<Watched>(emulators.front());
                    for (const pid_t network : childrenOf(run.keeper->pid, "passt"))
                        run.networks.push_back(std::make_unique<Watched>(network));
                    const std::string command =
                        readFile("/proc/" + std::to_string(run.keeper->pid) + "/cmdline");
                    // "--folder" and the folder follow the program's name.
                    const auto flag = command.find(std::string("--folder\0", 9));
                    if (flag != std::string::npos)
                        run.folder = command.c_str() + flag + 9;
                }
            }
            if (run.emulator && !run.folder.empty()) {
                std::error_code ignored;
                const fs::path console = run.folder / "console.log";
                if (fs::exists(console, ignored) &&
                    readFile(console).find("halcyon-guest: ready") != std::string::npos)
                    run.console.reset(::open(console.c_str(), O_RDONLY | O_CLOEXEC));
            }
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_TRUE(run.console) << "the guest did not come up";
        return run;
    }

    // The application dies as if by a crash; the run's keeper lives on.
    void killApplication(QProcess& application)
    {
        application.kill();
        EXPECT_TRUE(application.waitForFinished(5000));
    }

    TemporaryDirectory home;
    DesktopSession session{home.path()};
    std::vector<std::unique_ptr<QProcess>> applications;
    std::vector<UniqueFd> keepers; // every keeper seen, to end in TearDown
};

TEST_F(VMKeeperTest, AnApplicationKilledOrLeftWithoutItsDisplayHasItsGuestShutDownCleanly)
{
    prepareWorkspace("linux.raw");
    if (HasFatalFailure())
        return;
    for (const bool displayLost : {false, true}) {
        SCOPED_TRACE(displayLost ? "display lost" : "kill -9");
        QProcess& application = startApplication();
        const GuestRun run = startGuest(application);
        if (HasFailure())
            return;
        EXPECT_FALSE(run.networks.empty()) << "the guest's network is the keeper's child too";

        const auto ended = Clock::now();
        if (displayLost) {
            ::kill(static_cast<pid_t>(session.displayServer()), SIGKILL);
            EXPECT_TRUE(application.waitForFinished(10000))
                << "the application outlived its display";
        } else {
            killApplication(application);
        }
        EXPECT_TRUE(run.emulator->endsWithin(grace + 5s));
        const auto took = Clock::now() - ended;
        std::cout << (displayLost ? "display lost" : "kill -9 of the application")
                  << " to the emulator's end: " << milliseconds(took) << " ms\n";
        EXPECT_LT(took, grace) << "the guest powered off by itself, well before the hard stop";
        EXPECT_NE(run.consoleText().find("halcyon-guest: powering off"), std::string::npos)
            << run.consoleText();
        EXPECT_TRUE(run.keeper->endsWithin(5s));
        EXPECT_TRUE(run.allEnded()) << "a process of the run is left";
        EXPECT_FALSE(fs::exists(run.folder)) << "the run's folder is left";
        if (displayLost)
            break;
    }
}

// Logout and a system stop send SIGTERM to every process of the session: the application, which
// lives, shuts the guest down; the keeper leaves it to the application.
TEST_F(VMKeeperTest, SigtermToTheWholeGroupLeavesTheShutdownToTheApplication)
{
    prepareWorkspace("linux.raw");
    if (HasFatalFailure())
        return;
    QProcess& application = startApplication(true);
    const GuestRun run = startGuest(application);
    if (HasFailure())
        return;

    const auto sent = Clock::now();
    ASSERT_EQ(::kill(-static_cast<pid_t>(application.processId()), SIGTERM), 0);
    EXPECT_TRUE(application.waitForFinished(static_cast<int>(milliseconds(grace + 10s))));
    const auto took = Clock::now() - sent;
    std::cout << "SIGTERM to the group to the application's end: " << milliseconds(took) << " ms\n";
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);
    EXPECT_NE(run.consoleText().find("halcyon-guest: powering off"), std::string::npos)
        << run.consoleText();
    EXPECT_LT(took, grace) << "the guest powered off by itself";
    EXPECT_TRUE(run.allEnded()) << "a process of the run is left";
}

TEST_F(VMKeeperTest, KillingTheKeeperEndsTheEmulatorAndItsNetworkAtOnce)
{
    prepareWorkspace("linux.raw");
    if (HasFatalFailure())
        return;
    QProcess& application = startApplication();
    const GuestRun run = startGuest(application);
    if (HasFailure())
        return;

    const auto killed = Clock::now();
    ::kill(run.keeper->pid, SIGKILL);
    EXPECT_TRUE(run.emulator->endsWithin(1s));
    std::cout << "kill -9 of the keeper to the emulator's end: "
              << milliseconds(Clock::now() - killed) << " ms\n";
    for (const auto& network : run.networks)
        EXPECT_TRUE(network->endsWithin(1s));
    EXPECT_EQ(run.consoleText().find("halcyon-guest: powering off"), std::string::npos);
    // The application lives on and says the VM has gone.
    EXPECT_EQ(application.state(), QProcess::Running);
    AccessibleApplication window(session.busAddress(), static_cast<pid_t>(application.processId()));
    EXPECT_TRUE(window.shows(QStringLiteral("虚拟机错误"), 10s));
}

TEST_F(VMKeeperTest, AStubbornGuestIsStoppedHardAtTheGraceAndKeepsTheWorkspaceLockedUntilThen)
{
    prepareWorkspace("stubborn.raw");
    if (HasFatalFailure())
        return;
    const GuestRun run = startGuest(startApplication());
    if (HasFailure())
        return;
    const auto killed = Clock::now();
    killApplication(*applications.back());

    // A new start while the keeper still waits for the guest waits for the workspace lock.
    QProcess& second = startApplication();
    AccessibleApplication window(session.busAddress(), static_cast<pid_t>(second.processId()));
    EXPECT_TRUE(window.press(startButton(), 60s));
    EXPECT_TRUE(window.shows(waitingText(), 10s));
    EXPECT_FALSE(run.emulator->ended()) << "the second start came too late to wait";

    EXPECT_TRUE(run.emulator->endsWithin(grace + 10s));
    const auto took = Clock::now() - killed;
    std::cout << "stubborn guest, kill -9 of the application to the hard stop: "
              << milliseconds(took) << " ms\n";
    EXPECT_GE(took, grace);
    EXPECT_TRUE(run.keeper->endsWithin(5s));
    EXPECT_TRUE(run.allEnded());
    EXPECT_FALSE(fs::exists(run.folder));

    // Once the keeper is done, the waiting start goes on by itself.
    const GuestRun next = startGuest(second, false);
    EXPECT_TRUE(next.emulator) << "the start after the keeper ended did not run the guest";
    if (next.keeper) {
        ::kill(next.keeper->pid, SIGKILL);
        EXPECT_TRUE(next.emulator->endsWithin(1s));
    }
}

// The keeper program alone, with an emulator that ends at once: an application gone before the
// keeper could tell it the emulator's process leaves a line in the keeper's log.
TEST(VMKeeperProgramTest, AReportTheApplicationCanNoLongerTakeIsLogged)
{
    const auto keeper = platform::QemuInstallation::find(environmentVariable).keeper;
    ASSERT_TRUE(keeper) << "the built keeper is on PATH";
    TemporaryDirectory folder;
    auto [applicationEnd, keeperEnd] = platform::KeeperLink::create();
    applicationEnd.reset();
    const platform::KeeperArguments arguments{.folder = folder / "run",
                                              .grace = 100ms,
                                              .passt = std::nullopt,
                                              .networks = 0,
                                              .files = 0,
                                              .emulator = {"/bin/true"}};
    fs::create_directory(arguments.folder);
    const fs::path log = folder / "keeper.log";
    const auto process =
        platform::MachineProcess::spawn(arguments.commandLine(*keeper), log, {keeperEnd.get()},
                                        platform::MachineProcess::Lifetime::ownDecision);
    process.reap();
    EXPECT_NE(readFile(log).find("the emulator could not be reported"), std::string::npos)
        << readFile(log);
}

} // namespace
} // namespace halcyon::test
