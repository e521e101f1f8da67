#include "VMKeeper.h"

#include "core/common/ErrorDescription.h"
#include "platform/linux/vmruntime/ConsoleLog.h"
#include "platform/linux/vmruntime/GuestNetwork.h"
#include "platform/linux/vmruntime/KeeperLink.h"
#include "platform/linux/vmruntime/MachineProcess.h"
#include "platform/linux/vmruntime/QemuRunFolder.h"
#include "platform/linux/vmruntime/QmpConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halcyon {
using nlohmann::json;
using platform::GuestNetwork;
using platform::MachineProcess;
using platform::QmpConnection;

namespace {

int remainingMilliseconds(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Whether the process of pidfd has ended, or does within a moment.
bool endsSoon(int pidfd)
{
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, 200) < 0) {
        if (errno != EINTR)
            return false;
    }
    return ended.revents != 0;
}

std::pair<UniqueFd, UniqueFd> socketPair()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throwSystemError(errno, "socketpair");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Moves what the console's connection holds into the log, without waiting; whether it is still
// open.
bool copyConsole(int connection, platform::ConsoleLog& log)
{
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            log.append({buffer.data(), static_cast<std::size_t>(got)});
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

VMKeeper::VMKeeper(platform::KeeperArguments arguments, int link, int terminations,
                   std::ostream& notes)
    : arguments_(std::move(arguments))
    , link_(link)
    , terminations_(terminations)
    , notes_(notes)
{}

// The emulator and what the keeper holds of it while it runs.
struct VMKeeper::Started {
    // Ended, and collected, once the emulator has been.
    std::vector<GuestNetwork> networks;
    UniqueFd console; // the keeper's end of the guest's console
    UniqueFd monitor; // the keeper's end of its own monitor
    std::optional<MachineProcess> emulator;
};

// Where the loop stands with the monitor and the console.
struct VMKeeper::Watch {
    bool monitorReady = false;
    bool monitorOpen = true;
    bool consoleOpen = true;
};

int VMKeeper::run()
{
    const auto folder = platform::QemuRunFolder::existing(arguments_.folder);
    // The guest's console comes to the keeper, which keeps its newest part only.
    platform::ConsoleLog console(folder.consoleLog());
    Started started = start(folder);
    try {
        platform::KeeperLink::sendEmulator(link_, started.emulator->id(),
                                           started.emulator->descriptor());
    } catch (...) {
        // The application has gone already: its end of the link says so in the loop.
        notes_ << "the emulator could not be reported: " << describeError(std::current_exception())
               << std::endl;
    }

    // Before the monitor: its destructor fails what is still pending.
    Watch watch;
    QmpConnection monitor(std::move(started.monitor));
    monitor.onGreeting([&] {
        monitor.execute(
            "qmp_capabilities", nullptr,
            [&](const json&, const std::exception_ptr& error) { watch.monitorReady = !error; });
    });
    while (!waitOnce(started, monitor, console, watch)) {
    }

    const int status = started.emulator->reap();
    // What the guest wrote last, still in the socket.
    while (watch.consoleOpen)
        watch.consoleOpen = copyConsole(started.console.get(), console);
    started.networks.clear();
    if (applicationGone_) {
        folder.remove();
        notes_ << "the emulator has ended; the run's folder is removed" << std::endl;
    }
    return status;
}

VMKeeper::Started VMKeeper::start(const platform::QemuRunFolder& folder)
{
    Started started;
    std::vector<int> passed;
    for (std::size_t i = 0; i < arguments_.networks; ++i) {
        started.networks.push_back(GuestNetwork::start(*arguments_.passt, folder.networkLog(i)));
        passed.push_back(started.networks.back().emulatorEnd());
    }
    auto [consoleEnd, emulatorConsoleEnd] = socketPair();
    passed.push_back(emulatorConsoleEnd.get());
    for (std::size_t i = 0; i < arguments_.files; ++i)
        passed.push_back(platform::KeeperArguments::keeperFileDescriptor(i));
    // The keeper's own monitor: a socket pair, so nothing else can connect to it.
    auto [monitorEnd, emulatorMonitorEnd] = socketPair();
    passed.push_back(emulatorMonitorEnd.get());
    std::vector<std::string> command = arguments_.emulator;
    command.insert(
        command.end(),
        {"-chardev",
         "socket,id=keeper,fd=" + std::to_string(platform::passedDescriptor(passed.size() - 1)),
         "-mon", "chardev=keeper,mode=control"});
    started.emulator.emplace(MachineProcess::spawn(command, folder.errorLog(), passed));
    for (auto& network : started.networks)
        network.releaseEmulatorEnd();
    // The emulator has its own copies of the files now.
    for (std::size_t i = 0; i < arguments_.files; ++i)
        ::close(platform::KeeperArguments::keeperFileDescriptor(i));
    started.console = std::move(consoleEnd);
    started.monitor = std::move(monitorEnd);
    return started;
}

bool VMKeeper::waitOnce(Started& started, QmpConnection& monitor, platform::ConsoleLog& console,
                        Watch& watch)
{
    const MachineProcess& emulator = *started.emulator;
    std::vector<pollfd> fds = {{emulator.descriptor(), POLLIN, 0},
                               {applicationGone_ ? -1 : link_, POLLIN, 0},
                               {watch.monitorOpen ? monitor.descriptor() : -1, POLLIN, 0},
                               {terminations_, POLLIN, 0},
                               {watch.consoleOpen ? started.console.get() : -1, POLLIN, 0}};
    for (const auto& network : started.networks)
        fds.push_back({network.processDescriptor(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), remainingMilliseconds(killAt_)) < 0 && errno != EINTR)
        throwSystemError(errno, "poll");
    if (watch.consoleOpen && fds[4].revents != 0)
        watch.consoleOpen = copyConsole(started.console.get(), console);
    if (fds[0].revents != 0)
        return true;
    for (std::size_t i = 0; i < started.networks.size(); ++i) {
        // A network also ends when the emulator closes its end on the way out.
        if (fds[5 + i].revents != 0 && !endsSoon(emulator.descriptor()))
            networkEnded(i, started.networks[i].collect());
    }
    if (fds[3].revents != 0 && terminationAsksForTheGuest())
        fds[1].revents = POLLHUP;
    if (watch.monitorOpen && fds[2].revents != 0)
        watch.monitorOpen = monitor.readAvailable();
    if (!applicationGone_ && fds[1].revents != 0) {
        applicationGone_ = true;
        shutDownGuest(monitor, watch.monitorReady && watch.monitorOpen);
    }
    if (killAt_ && Clock::now() >= *killAt_) {
        notes_ << "ending the emulator" << std::endl;
        emulator.signal(SIGKILL);
        killAt_.reset();
    }
    return false;
}

bool VMKeeper::terminationAsksForTheGuest()
{
    signalfd_siginfo received{};
    std::ignore = ::read(terminations_, &received, sizeof received);
    // The session or the host is ending: the application, while it lives, shuts the guest
    // down itself; the keeper acts only for an application that has gone.
    notes_ << "SIGTERM received" << std::endl;
    return !applicationGone_ && platform::KeeperLink::applicationGone(link_);
}

void VMKeeper::shutDownGuest(QmpConnection& monitor, bool monitorUp)
{
    if (!monitorUp) {
        // The emulator has not come up: there is no guest to shut down yet.
        notes_ << "the application has gone before the guest ran: ending the emulator" << std::endl;
        killAt_ = Clock::now();
        return;
    }
    applicationGone();
    monitor.execute("query-status", nullptr,
                    [this, &monitor](const json& status, const std::exception_ptr& error) {
                        if (error || !status.is_object() || !status.value("running", false)) {
                            notes_ << "the guest is not running: ending the emulator" << std::endl;
                            killAt_ = Clock::now();
                            return;
                        }
                        monitor.execute("system_powerdown", nullptr,
                                        [this](const json&, const std::exception_ptr& failed) {
                                            if (failed)
                                                killAt_ = Clock::now();
                                        });
                    });
}

void VMKeeper::networkEnded(std::size_t card, int status)
{
    // The emulator's end of the network cannot be joined to a new passt: a stream network
    // device takes its connection once, at the start. So the guest stays without this network
    // until its next start, and says so where the run's failures are looked for.
    notes_ << "the guest's network " << card << " (passt) ended while the guest runs ("
           << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit status " + std::to_string(WEXITSTATUS(status)))
           << "): the guest has no network on this card until its next start" << std::endl;
    if (applicationGone_)
        return;
    try {
        platform::KeeperLink::sendNetworkEnded(link_, card);
    } catch (...) {
        // The application has gone: nobody to tell but the keeper's log.
        notes_ << "the network's end could not be reported: "
               << describeError(std::current_exception()) << std::endl;
    }
}

void VMKeeper::applicationGone()
{
    notes_ << "the application has gone while the guest runs: pressing its power button, "
           << arguments_.grace.count() << " ms before the hard stop" << std::endl;
    killAt_ = Clock::now() + arguments_.grace;
}

} // namespace halcyon
