/*
 * Starts the emulator, connects to its monitor and sees it through to its end. run() goes through
 * launch(), waitForMonitor(), connect() and serve() on the calling thread, then collects the
 * process and returns its wait status. stop(), kill() and post() may come from other threads:
 * under mutex_ they leave a flag, a deadline or a command for the running thread, or signal the
 * process themselves. After a stop, reset() has to come before the next run, because a stopping_
 * left set makes launch() kill the new process.
 */
#include "platform/vm/QemuRun.h"

#include "platform/vm/GuestNetwork.h"
#include "platform/vm/MachineConfiguration.h"
#include "platform/vm/MachineProcess.h"
#include "platform/vm/QemuCommandLine.h"
#include "platform/vm/QemuInstallation.h"
#include "platform/vm/QmpListener.h"
#include "platform/vm/VirtualMachineError.h"

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <utility>

namespace halcyon::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Turns a deadline into a poll timeout: no deadline gives -1, which waits without limit, and one
// already past gives 0. With 90 s left the result is cut to 60000; the callers loop and wait the
// other 30 s on the next pass.
int remainingMilliseconds(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

} // namespace

QemuRun::QemuRun(const MachineConfiguration& configuration, std::chrono::milliseconds startTimeout,
                 Handlers handlers)
    : configuration_(configuration)
    , startTimeout_(startTimeout)
    , handlers_(std::move(handlers))
{}

QemuRun::~QemuRun()
{
    // The last run's folder outlives run(), so its logs can still be read; it goes here or when
    // the next launch() replaces it.
    folder_.remove();
}

void QemuRun::reset()
{
    const std::lock_guard lock(mutex_);
    stopping_ = false;
    killDeadline_.reset();
    commands_.clear();
}

// With the monitor up, the emulator is asked to quit and serve() kills it if it is still there
// after grace. Before that there is nobody to ask: the process is killed at once, or by launch()
// through stopping_ when it has no pid yet.
void QemuRun::stop(std::chrono::milliseconds grace)
{
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (monitor_) {
        killDeadline_ = Clock::now() + grace;
        commands_.emplace_back("quit");
    } else {
        killDeadline_ = Clock::now();
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
    }
}

void QemuRun::kill()
{
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    killDeadline_ = Clock::now();
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

// True means queued, not carried out: serve() sends the command on a later pass. False means there
// is no monitor and the command is dropped.
bool QemuRun::post(std::string command)
{
    const std::lock_guard lock(mutex_);
    if (!monitor_)
        return false;
    commands_.push_back(std::move(command));
    return true;
}

bool QemuRun::monitorUp() const
{
    const std::lock_guard lock(mutex_);
    return monitor_ != nullptr;
}

std::optional<pid_t> QemuRun::processIdentifier() const
{
    const std::lock_guard lock(mutex_);
    if (pid_ <= 0)
        return std::nullopt;
    return pid_;
}

QemuRunFolder QemuRun::folder() const
{
    const std::lock_guard lock(mutex_);
    return folder_;
}

int QemuRun::run(const StoppableThread::Waiter& waiter, std::optional<std::uint32_t> guestCID)
{
    std::optional<QmpListener> listener;
    std::optional<MachineProcess> process;
    // Ended when the run ends, once the emulator has been collected.
    std::vector<GuestNetwork> networks;
    launch(guestCID, listener, process, networks);
    try {
        if (UniqueFd connection = waitForMonitor(waiter, *listener, process->descriptor())) {
            listener.reset();
            const auto monitor = connect(std::move(connection));
            serve(waiter, process->descriptor(), *monitor);
        }
    } catch (...) {
        ::kill(process->id(), SIGKILL); // a wait that failed: the process is not left behind
        process->reap();
        const std::lock_guard lock(mutex_);
        pid_ = -1;
        monitor_.reset();
        throw;
    }
    // Blocks without holding mutex_, so kill() can still reach a process that is slow to end.
    const int status = process->reap();
    const std::lock_guard lock(mutex_);
    pid_ = -1;
    monitor_.reset();
    killDeadline_.reset();
    return status;
}

void QemuRun::launch(std::optional<std::uint32_t> guestCID, std::optional<QmpListener>& listener,
                     std::optional<MachineProcess>& process, std::vector<GuestNetwork>& networks)
{
    const auto installation = QemuInstallation::find();
    if (!installation)
        throw VirtualMachineError("找不到 qemu-system-aarch64 或其 UEFI 固件。");

    const QemuRunFolder folder = QemuRunFolder::create();
    QemuRunFolder previous;
    {
        const std::lock_guard lock(mutex_);
        previous = std::exchange(folder_, folder);
    }
    previous.remove();

    QemuLaunch launch{.executable = installation->executable,
                      .firmwareCode = installation->firmwareCode,
                      .kvm = kvmUsable(),
                      .vsockGuestCID = guestCID,
                      .audioBackend = audioBackend(),
                      .networkDescriptors = {},
                      .qmpSocket = folder.qmpSocket(),
                      .spiceSocket = folder.displaySocket(),
                      .consoleLog = folder.consoleLog()};
    std::vector<int> passed;
    if (!configuration_.networkDevices.empty() && !installation->passt)
        throw VirtualMachineError("找不到 passt，无法为虚拟机提供网络。");
    for (std::size_t i = 0; i < configuration_.networkDevices.size(); ++i) {
        networks.push_back(GuestNetwork::start(*installation->passt, folder.networkLog(i)));
        passed.push_back(networks.back().emulatorEnd());
        launch.networkDescriptors.push_back(passedDescriptor(i));
    }
    const std::vector<std::string> arguments = qemuCommandLine(configuration_, launch);
    // Listening comes before the spawn, so that the emulator finds the socket when it connects.
    listener.emplace(launch.qmpSocket);
    process.emplace(MachineProcess::spawn(arguments, folder.errorLog(), passed));
    // Only after the spawn: the descriptors must stay open here until the process has been given
    // them.
    for (auto& network : networks)
        network.releaseEmulatorEnd();
    const std::lock_guard lock(mutex_);
    pid_ = process->id();
    // A stop() or kill() that came before there was a pid could only set the flag. Reading it
    // under the lock that publishes pid_ makes sure it is not lost.
    if (stopping_)
        ::kill(pid_, SIGKILL);
}

UniqueFd QemuRun::waitForMonitor(const StoppableThread::Waiter& waiter, const QmpListener& listener,
                                 int pidfd)
{
    const auto deadline = Clock::now() + startTimeout_;
    for (;;) {
        pollfd fds[2] = {{listener.descriptor(), POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (!waiter.wait(fds, remainingMilliseconds(deadline)))
            return {}; // the machine is going and has killed the process
        if (fds[1].revents != 0)
            return {}; // the process ended before its monitor connected
        if (fds[0].revents != 0) {
            if (UniqueFd connection = listener.accept())
                return connection;
        }
        // Measured from one fixed start, so wake-ups and empty accepts do not extend the time.
        // run() still collects the killed process.
        if (Clock::now() >= deadline) {
            killProcess();
            return {};
        }
    }
}

std::shared_ptr<QmpConnection> QemuRun::connect(UniqueFd connection)
{
    auto monitor = std::make_shared<QmpConnection>(std::move(connection));
    // The connection stores these callbacks, so they hold a plain pointer; a shared one would make
    // the connection keep itself alive.
    QmpConnection* raw = monitor.get();
    // QMP takes no other command before qmp_capabilities has succeeded; cont then sets the guest
    // running. The running handler is called when both have worked, and an error in either kills
    // the process, which ends serve().
    monitor->onGreeting([this, raw] {
        raw->execute("qmp_capabilities", nullptr,
                     [this, raw](const nlohmann::json&, const std::exception_ptr& error) {
                         if (error) {
                             killProcess();
                             return;
                         }
                         raw->execute(
                             "cont", nullptr,
                             [this](const nlohmann::json&, const std::exception_ptr& failed) {
                                 if (failed)
                                     killProcess();
                                 else
                                     handlers_.running();
                             });
                     });
    });
    monitor->onEvent(handlers_.event);
    const std::lock_guard lock(mutex_);
    monitor_ = monitor;
    if (stopping_ && pid_ > 0)
        ::kill(pid_, SIGKILL); // stopped while the monitor was not up yet
    return monitor;
}

void QemuRun::serve(const StoppableThread::Waiter& waiter, int pidfd, QmpConnection& monitor)
{
    bool monitorOpen = true;
    for (;;) {
        std::optional<Clock::time_point> deadline;
        {
            const std::lock_guard lock(mutex_);
            deadline = killDeadline_;
        }
        // killProcess() clears killDeadline_, so the signal is sent once. With the local copy
        // cleared too, the wait below has no time limit and ends when the process descriptor
        // becomes readable.
        if (deadline && Clock::now() >= *deadline) {
            killProcess();
            deadline.reset();
        }
        // poll ignores a negative descriptor, so a closed monitor no longer wakes the loop while
        // the process is still watched.
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {monitorOpen ? monitor.descriptor() : -1, POLLIN, 0}};
        if (!waiter.wait(fds, remainingMilliseconds(deadline)))
            break; // the machine is going and has killed the process
        if (fds[0].revents != 0)
            break;
        if (monitorOpen && fds[1].revents != 0)
            monitorOpen = monitor.readAvailable();
        if (monitorOpen)
            sendQueuedCommands(monitor);
    }
    // Events still in the socket (the guest's SHUTDOWN) decide how the run ended.
    if (monitorOpen)
        monitor.readAvailable();
}

void QemuRun::sendQueuedCommands(QmpConnection& monitor)
{
    std::vector<std::string> commands;
    {
        const std::lock_guard lock(mutex_);
        // Taken out in one go, so the lock is free while execute() runs and post() can queue more.
        commands.swap(commands_);
    }
    for (const auto& command : commands)
        monitor.execute(command, nullptr, [](const nlohmann::json&, const std::exception_ptr&) {
            // Both commands are answered by what the VM does next: the guest powers off or the
            // process ends (a failed send means the monitor, and with it the process, is
            // going); the state and the delegate report that.
        });
}

void QemuRun::killProcess()
{
    // Callers must not hold mutex_. The pid check below matters: pid_ is -1 after a run, and a
    // kill of -1 would signal every process this user may signal.
    const std::lock_guard lock(mutex_);
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    killDeadline_.reset();
}

} // namespace halcyon::platform
