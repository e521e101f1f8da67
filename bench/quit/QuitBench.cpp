// quit_bench [ROUNDS]
// How soon the real application ends once its guest has powered off. Each round starts the
// application under its own X server and session bus on a workspace with the tiny test guest
// (linux.raw of scripts/build-test-guest, which powers off on the ACPI button), presses its
// start button through the accessibility bus, waits for the guest's "ready" on its console, then
// sends the application SIGTERM: its quit without a question, a clean shutdown of the guest. It
// prints, per round, the time from the guest's "powering off" line on its console to the
// emulator's end and to the application's exit, and the best and the median of the rounds.
#include "core/common/FileSystem.h"
#include "integration/vm/AccessibleApplication.h"
#include "integration/vm/DesktopSession.h"
#include "integration/vm/ProcessTable.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QProcess>

namespace {
namespace fs = std::filesystem;
using namespace halcyon;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto bootTimeout = 180s; // TCG on shared cores
constexpr auto quitTimeout = 30s;  // the quit's grace is 20 s

std::optional<pid_t> childNamed(pid_t parent, const std::string& prefix)
{
    for (const auto& process : test::processTable())
        if (process.parent == parent && process.state != 'Z' && process.name.starts_with(prefix))
            return process.pid;
    return std::nullopt;
}

// A process's end, seen through its process descriptor the moment it comes.
class ProcessEnd {
public:
    explicit ProcessEnd(pid_t pid)
        : descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))
    {}
    bool valid() const { return descriptor_.get() >= 0; }
    bool came() const
    {
        pollfd ended{descriptor_.get(), POLLIN, 0};
        return ::poll(&ended, 1, 0) == 1;
    }

private:
    UniqueFd descriptor_;
};

// The console of the one run under runtime, once it exists.
std::optional<fs::path> console(const fs::path& runtime)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(runtime, ignored))
        if (entry.path().filename().string().starts_with("halcyon-vm-") &&
            fs::exists(entry.path() / "console.log", ignored))
            return entry.path() / "console.log";
    return std::nullopt;
}

bool consoleSays(const fs::path& file, const std::string& text)
{
    std::error_code ignored;
    return fs::exists(file, ignored) && readFile(file).find(text) != std::string::npos;
}

struct Round {
    Clock::duration toEmulatorEnd;
    Clock::duration toExit;
};

long long milliseconds(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The default workspace of the user at home, on a copy of the guest disk.
void prepareWorkspace(const test::TemporaryDirectory& home, const fs::path& disk)
{
    const fs::path workspace = home / "data" / "KeldaHalcyon" / "default";
    fs::create_directories(workspace);
    fs::copy_file(disk, workspace / "disk.raw");
    test::writeText(workspace / "settings.json", R"({"cpus":1,"memoryGiB":2,"diskGiB":20})");
}

struct RunningGuest {
    pid_t emulator;
    fs::path console;
};

// The application's emulator and its console, once the guest has armed its power button.
std::optional<RunningGuest> waitForTheGuest(pid_t application, const fs::path& runtime)
{
    std::optional<pid_t> emulator;
    std::optional<fs::path> log;
    for (const auto deadline = Clock::now() + bootTimeout; Clock::now() < deadline;) {
        if (!emulator)
            if (const auto keeper = childNamed(application, "kelda-vm-keeper"))
                emulator = childNamed(*keeper, "qemu-system");
        if (!log)
            log = console(runtime);
        if (emulator && log && consoleSays(*log, "halcyon-guest: ready"))
            return RunningGuest{*emulator, *log};
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

struct QuitTimes {
    std::optional<Clock::time_point> poweredOff;
    std::optional<Clock::time_point> emulatorEnded;
    std::optional<Clock::time_point> exited;
};

// Looked at every millisecond until the application has ended: the figures are good to about
// one.
QuitTimes watchTheQuit(const ProcessEnd& application, const ProcessEnd& emulator,
                       const fs::path& console)
{
    QuitTimes times;
    for (const auto deadline = Clock::now() + quitTimeout;
         !times.exited && Clock::now() < deadline;) {
        const auto now = Clock::now();
        if (!times.poweredOff && consoleSays(console, "halcyon-guest: powering off"))
            times.poweredOff = now;
        if (!times.emulatorEnded && emulator.came())
            times.emulatorEnded = now;
        if (application.came())
            times.exited = now;
        std::this_thread::sleep_for(1ms);
    }
    return times;
}

std::optional<Round> runRound(const fs::path& disk)
{
    const test::TemporaryDirectory home;
    const test::DesktopSession session(home.path());
    if (!session.ready()) {
        std::cerr << "Xvfb or dbus-daemon did not start\n";
        return std::nullopt;
    }
    prepareWorkspace(home, disk);

    QProcess application;
    application.setProcessEnvironment(session.environment());
    application.setStandardOutputFile(QProcess::nullDevice());
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    application.start(QStringLiteral(KELDA_HALCYON_BINARY), {});
    if (!application.waitForStarted())
        return std::nullopt;
    const auto pid = static_cast<pid_t>(application.processId());
    const ProcessEnd applicationEnd(pid);
    const auto fail = [&](const char* what) -> std::optional<Round> {
        std::cerr << what << '\n';
        application.kill();
        application.waitForFinished(5000);
        return std::nullopt;
    };
    test::AccessibleApplication window(session.busAddress(), pid);
    if (!window.press(QStringLiteral("启动工作台"), 60s))
        return fail("no start button");
    const auto guest = waitForTheGuest(pid, home / "runtime");
    if (!guest)
        return fail("the guest did not come up");
    const ProcessEnd emulatorEnd(guest->emulator);
    if (!applicationEnd.valid() || !emulatorEnd.valid())
        return fail("no process descriptor");

    ::kill(pid, SIGTERM);
    const QuitTimes times = watchTheQuit(applicationEnd, emulatorEnd, guest->console);
    if (!times.exited)
        return fail("the application did not end");
    application.waitForFinished(5000);
    if (!times.poweredOff || !times.emulatorEnded)
        return fail("the guest did not power off by itself");
    return Round{*times.emulatorEnded - *times.poweredOff, *times.exited - *times.poweredOff};
}

} // namespace

int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    int rounds = 3;
    if (argc > 1) {
        const std::string_view given = argv[1];
        const auto [end, error] =
            std::from_chars(given.data(), given.data() + given.size(), rounds);
        if (error != std::errc() || end != given.data() + given.size() || rounds < 1) {
            std::cerr << "usage: quit_bench [ROUNDS]\n";
            return 2;
        }
    }
    if (::access("/dev/vhost-vsock", F_OK) == 0) {
        std::cerr << "with vhost-vsock the application would listen on this host's vsock\n";
        return 1;
    }
    const fs::path script = fs::path(HALCYON_SOURCE_DIR) / "scripts" / "build-test-guest";
    const fs::path disk =
        fs::path(test::lastOutputLine("bash '" + script.string() + "'")) / "linux.raw";

    std::vector<Clock::duration> exits;
    for (int round = 1; round <= rounds; ++round) {
        const auto measured = runRound(disk);
        if (!measured)
            return 1;
        exits.push_back(measured->toExit);
        std::cout << "round " << round << ": guest's power-off to the emulator's end "
                  << milliseconds(measured->toEmulatorEnd) << " ms, to the application's exit "
                  << milliseconds(measured->toExit) << " ms\n";
    }
    std::ranges::sort(exits);
    std::cout << "guest's power-off to the application's exit: best " << milliseconds(exits.front())
              << " ms, median " << milliseconds(exits[exits.size() / 2]) << " ms\n";
    return 0;
}
