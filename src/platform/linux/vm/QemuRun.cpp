#include "platform/linux/vm/QemuRun.h"

#include "core/common/ErrorDescription.h"
#include "core/common/RegularFile.h"
#include "platform/linux/vm/QemuCommandLine.h"
#include "platform/linux/vm/QmpListener.h"
#include "platform/linux/vm/SharedFolderSecurity.h"
#include "platform/linux/vmruntime/KeeperArguments.h"
#include "platform/linux/vmruntime/KeeperLink.h"
#include "platform/linux/vmruntime/MachineProcess.h"
#include "platform/vm/MachineConfiguration.h"
#include "platform/vm/VirtualMachineError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace halcyon::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMilliseconds(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

} // namespace

QemuRun::QemuRun(const MachineConfiguration& configuration, QemuInstallation installation,
                 std::chrono::milliseconds startTimeout, std::chrono::milliseconds keeperGrace,
                 Handlers handlers)
    : configuration_(configuration)
    , installation_(std::move(installation))
    , startTimeout_(startTimeout)
    , keeperGrace_(keeperGrace)
    , handlers_(std::move(handlers))
{
    // Copies of its own: the caller may close its descriptors while a run still needs them.
    for (const int descriptor : configuration_.heldDescriptors) {
        UniqueFd copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
        if (!copy)
            throwSystemError(errno, "fcntl F_DUPFD_CLOEXEC");
        held_.push_back(std::move(copy));
    }
}

QemuRun::~QemuRun()
{
    folder_.remove();
}

void QemuRun::reset()
{
    const std::lock_guard lock(mutex_);
    stopping_ = false;
    killDeadline_.reset();
    commands_.clear();
}

void QemuRun::stop(std::chrono::milliseconds grace)
{
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (monitor_) {
        killDeadline_ = Clock::now() + grace;
        commands_.emplace_back("quit");
    } else {
        killDeadline_ = Clock::now();
        killLocked();
    }
}

void QemuRun::kill()
{
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    killDeadline_ = Clock::now();
    killLocked();
}

bool QemuRun::post(std::string command)
{
    const std::lock_guard lock(mutex_);
    if (!monitor_)
        return false;
    commands_.push_back(std::move(command));
    return true;
}

std::optional<pid_t> QemuRun::processIdentifier() const
{
    const std::lock_guard lock(mutex_);
    if (emulatorPid_ <= 0)
        return std::nullopt;
    return emulatorPid_;
}

QemuRunFolder QemuRun::folder() const
{
    const std::lock_guard lock(mutex_);
    return folder_;
}

int QemuRun::run(const StoppableThread::Waiter& waiter, std::optional<std::uint32_t> guestCID)
{
    std::optional<QmpListener> listener;
    std::optional<MachineProcess> keeper;
    // Open until the run has ended: the keeper takes its closing for this process's end.
    UniqueFd link;
    launch(guestCID, listener, keeper, link);
    int unread = link.get(); // until the keeper's message has been read
    try {
        if (UniqueFd connection = waitForMonitor(waiter, *listener, keeper->descriptor(), unread)) {
            listener.reset();
            const auto monitor = connect(std::move(connection));
            serve(waiter, keeper->descriptor(), unread, *monitor);
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            killLocked(); // a wait that failed: the process is not left behind
            keeper->signal(SIGKILL);
        }
        keeper->reap();
        forgetProcesses();
        throw;
    }
    const int status = keeper->reap();
    // The keeper's messages may still wait in the link, unread.
    while (unread >= 0)
        receiveEmulator(unread);
    forgetProcesses();
    const std::lock_guard lock(mutex_);
    killDeadline_.reset();
    return status;
}

void QemuRun::forgetProcesses()
{
    UniqueFd emulator;
    {
        const std::lock_guard lock(mutex_);
        emulator = std::move(emulatorPidfd_);
    }
    if (emulator) {
        // The keeper collected it, or died and took it along: either way it ends at once.
        pollfd ended{emulator.get(), POLLIN, 0};
        while (::poll(&ended, 1, 10000) < 0 && errno == EINTR) {
        }
    }
    const std::lock_guard lock(mutex_);
    keeperPidfd_.reset();
    emulatorPid_ = -1;
    monitor_.reset();
}

void QemuRun::launch(std::optional<std::uint32_t> guestCID, std::optional<QmpListener>& listener,
                     std::optional<MachineProcess>& keeper, UniqueFd& link)
{
    if (!installation_.complete())
        throw VirtualMachineError("找不到 qemu-system-aarch64 或其 UEFI 固件。");
    if (!installation_.keeper)
        throw VirtualMachineError("找不到 kelda-vm-keeper，无法启动虚拟机。");

    emulatorReceived_ = false;
    const QemuRunFolder folder = replaceFolder();
    KeeperArguments arguments = keeperArguments(folder);
    QemuLaunch launch = emulatorLaunch(arguments, folder, guestCID);
    const std::vector<UniqueFd> files = openWorkspaceFiles(arguments, launch);
    for (const auto& device : configuration_.directorySharingDevices)
        launch.shareSecurityModels.push_back(sharedFolderSecurityModel(device.share.directory.url));
    arguments.emulator = qemuCommandLine(configuration_, launch);

    auto [applicationEnd, keeperEnd] = KeeperLink::create();
    std::vector<int> passed = {keeperEnd.get()};
    for (const auto& file : files)
        passed.push_back(file.get());
    for (const auto& descriptor : held_)
        passed.push_back(descriptor.get());
    listener.emplace(launch.qmpSocket);
    keeper.emplace(MachineProcess::spawn(arguments.commandLine(*installation_.keeper),
                                         folder.keeperLog(), passed,
                                         MachineProcess::Lifetime::ownDecision));
    link = std::move(applicationEnd);
    holdKeeper(*keeper);
}

QemuRunFolder QemuRun::replaceFolder()
{
    QemuRunFolder folder = QemuRunFolder::create();
    QemuRunFolder previous;
    {
        const std::lock_guard lock(mutex_);
        previous = std::exchange(folder_, folder);
    }
    previous.remove();
    return folder;
}

KeeperArguments QemuRun::keeperArguments(const QemuRunFolder& folder) const
{
    if (!configuration_.networkDevices.empty() && !installation_.passt)
        throw VirtualMachineError("找不到 passt，无法为虚拟机提供网络。");
    KeeperArguments arguments{.folder = folder.path(),
                              .grace = keeperGrace_,
                              .passt = std::nullopt,
                              .networks = configuration_.networkDevices.size(),
                              .files = 0,
                              .emulator = {}};
    if (arguments.networks > 0)
        arguments.passt = installation_.passt;
    return arguments;
}

QemuLaunch QemuRun::emulatorLaunch(const KeeperArguments& arguments, const QemuRunFolder& folder,
                                   std::optional<std::uint32_t> guestCID) const
{
    QemuLaunch launch{.executable = *installation_.executable,
                      .firmwareCode = installation_.firmwareCode,
                      .kvm = installation_.kvm,
                      .vsockGuestCID = guestCID,
                      .audioBackend = installation_.audioBackend(),
                      .networkDescriptors = {},
                      .consoleDescriptor = arguments.consoleDescriptor(),
                      .variableStore = {},
                      .storage = {},
                      .shareSecurityModels = {},
                      .qmpSocket = folder.qmpSocket(),
                      .spiceSocket = folder.displaySocket()};
    // The keeper starts one network per card and passes them to the emulator in this order.
    for (std::size_t i = 0; i < arguments.networks; ++i)
        launch.networkDescriptors.push_back(arguments.networkDescriptor(i));
    return launch;
}

void QemuRun::holdKeeper(const MachineProcess& keeper)
{
    // A copy of its own: a stop from another thread may come until the run has forgotten it.
    UniqueFd keeperPidfd(::fcntl(keeper.descriptor(), F_DUPFD_CLOEXEC, 3));
    if (!keeperPidfd) {
        const int error = errno;
        keeper.signal(SIGKILL);
        keeper.reap();
        throwSystemError(error, "fcntl F_DUPFD_CLOEXEC");
    }
    const std::lock_guard lock(mutex_);
    keeperPidfd_ = std::move(keeperPidfd);
    if (stopping_)
        killLocked();
}

std::vector<UniqueFd> QemuRun::openWorkspaceFiles(KeeperArguments& arguments,
                                                  QemuLaunch& launch) const
{
    // The files the emulator writes are opened here, never through a link and only as regular
    // files of this user, and passed to it: the emulator itself would follow any name. The
    // installer, a file the user chose anywhere, is opened by name, read-only.
    std::vector<UniqueFd> files;
    const auto add = [&](UniqueFd file) {
        files.push_back(std::move(file));
        return arguments.fileDescriptor(arguments.files++);
    };
    const auto pass = [&](const std::filesystem::path& path, bool readOnly) {
        UniqueFd file = openOwnRegularFile(path, readOnly ? O_RDONLY : O_RDWR);
        // The read-only copy is the same file, whatever its name leads to meanwhile.
        UniqueFd readable(
            ::open(("/proc/self/fd/" + std::to_string(file.get())).c_str(), O_RDONLY | O_CLOEXEC));
        if (!readable)
            throwSystemError(errno, "open " + path.string());
        PassedFile passed = {add(std::move(readable))};
        if (!readOnly)
            passed.push_back(add(std::move(file)));
        return passed;
    };
    if (configuration_.bootLoader && configuration_.bootLoader->variableStore)
        launch.variableStore = pass(configuration_.bootLoader->variableStore->url(), false);
    for (const auto& device : configuration_.storageDevices) {
        const auto& attachment = device.attachment;
        launch.storage.push_back(device.kind == StorageDeviceConfiguration::Kind::virtioBlock
                                     ? pass(attachment.url(), attachment.readOnly())
                                     : PassedFile());
    }
    return files;
}

UniqueFd QemuRun::waitForMonitor(const StoppableThread::Waiter& waiter, const QmpListener& listener,
                                 int pidfd, int& unread)
{
    const auto deadline = Clock::now() + startTimeout_;
    for (;;) {
        pollfd fds[3] = {
            {listener.descriptor(), POLLIN, 0}, {pidfd, POLLIN, 0}, {unread, POLLIN, 0}};
        if (!waiter.wait(fds, remainingMilliseconds(deadline)))
            return {}; // the machine is going and has killed the process
        if (fds[2].revents != 0)
            receiveEmulator(unread);
        if (fds[1].revents != 0)
            return {}; // the process ended before its monitor connected
        if (fds[0].revents != 0) {
            if (UniqueFd connection = listener.accept())
                return connection;
        }
        if (Clock::now() >= deadline) {
            killProcess();
            return {};
        }
    }
}

std::shared_ptr<QmpConnection> QemuRun::connect(UniqueFd connection)
{
    auto monitor = std::make_shared<QmpConnection>(std::move(connection));
    QmpConnection* raw = monitor.get();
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
    if (stopping_)
        killLocked(); // stopped while the monitor was not up yet
    return monitor;
}

void QemuRun::serve(const StoppableThread::Waiter& waiter, int pidfd, int& unread,
                    QmpConnection& monitor)
{
    bool monitorOpen = true;
    for (;;) {
        std::optional<Clock::time_point> deadline;
        {
            const std::lock_guard lock(mutex_);
            deadline = killDeadline_;
        }
        if (deadline && Clock::now() >= *deadline) {
            killProcess();
            deadline.reset();
        }
        pollfd fds[3] = {{pidfd, POLLIN, 0},
                         {monitorOpen ? monitor.descriptor() : -1, POLLIN, 0},
                         {unread, POLLIN, 0}};
        if (!waiter.wait(fds, remainingMilliseconds(deadline)))
            break; // the machine is going and has killed the process
        if (fds[2].revents != 0)
            receiveEmulator(unread);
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
        commands.swap(commands_);
    }
    for (const auto& command : commands)
        monitor.execute(command, nullptr, [](const nlohmann::json&, const std::exception_ptr&) {
            // Both commands are answered by what the VM does next: the guest powers off or the
            // process ends (a failed send means the monitor, and with it the process, is
            // going); the state and the delegate report that.
        });
}

void QemuRun::receiveEmulator(int& unread)
{
    if (emulatorReceived_) {
        const auto card = KeeperLink::receiveNetworkEnded(unread);
        if (!card)
            unread = -1; // the keeper has ended
        else if (handlers_.networkEnded)
            handlers_.networkEnded(*card);
        return;
    }
    auto emulator = KeeperLink::receiveEmulator(unread);
    if (!emulator) {
        unread = -1; // the keeper ended first: the link has nothing more to say
        return;
    }
    emulatorReceived_ = true;
    const std::lock_guard lock(mutex_);
    emulatorPid_ = emulator->id;
    emulatorPidfd_ = std::move(emulator->descriptor);
}

void QemuRun::killProcess()
{
    const std::lock_guard lock(mutex_);
    killLocked();
    killDeadline_.reset();
}

void QemuRun::killLocked()
{
    // Through process descriptors only: a reaped process's number may be another's by now.
    if (emulatorPidfd_) {
        // The keeper collects it and ends, passing on how it ended.
        sendSignal(emulatorPidfd_.get(), SIGKILL);
    } else if (keeperPidfd_) {
        sendSignal(keeperPidfd_.get(), SIGKILL);
    }
}

} // namespace halcyon::platform
