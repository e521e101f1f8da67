#include "platform/vm/QemuMachine.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "platform/UserPaths.h"
#include "platform/vm/QemuCommandLine.h"
#include "platform/vm/QemuInstallation.h"
#include "platform/vm/QmpConnection.h"
#include "platform/vm/VirtualMachineError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ; // NOLINT(readability-redundant-declaration): for execve

namespace halcyon::platform {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct QemuMachine::Observers {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, StateObserver> list;
};

namespace {

class Observation final : public StateObservation {
public:
    Observation(std::weak_ptr<QemuMachine::Observers> observers, std::uint64_t id)
        : observers_(std::move(observers))
        , id_(id)
    {}
    ~Observation() override
    {
        if (auto observers = observers_.lock()) {
            const std::lock_guard lock(observers->mutex);
            observers->list.erase(id_);
        }
    }

private:
    std::weak_ptr<QemuMachine::Observers> observers_;
    std::uint64_t id_;
};

UniqueFd listenOn(const fs::path& path)
{
    sockaddr_un address{};
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        throw VirtualMachineError("虚拟机运行目录的路径过长：" + text);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throwSystemError(errno, "socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwSystemError(errno, "bind " + text);
    if (::listen(fd.get(), 1) != 0)
        throwSystemError(errno, "listen");
    return fd;
}

std::uint32_t randomGuestCID()
{
    std::uint32_t value = 0;
    while (::getrandom(&value, sizeof value, 0) != sizeof value) {
    }
    // 0-2 are reserved (hypervisor, local, host); the top value means "any".
    return 3 + value % 0x7FFFFFF0U;
}

int remainingMilliseconds(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void drain(int fd)
{
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace

QemuMachine::QemuMachine(MachineConfiguration configuration, QemuOptions options)
    : configuration_(std::move(configuration))
    , options_(options)
    , observers_(std::make_shared<Observers>())
    , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd_ < 0)
        throwSystemError(errno, "eventfd");
    // Chosen now, so a listener can be set up for the guest before the VM starts.
    if (!configuration_.socketDevices.empty() && options_.vhostVsockPresent &&
        options_.vhostVsockPresent())
        guestCID_ = std::make_shared<GuestCID>(randomGuestCID());
}

QemuMachine::~QemuMachine()
{
    {
        const std::lock_guard lock(mutex_);
        // Nothing may outlive the object: the emulator goes at once.
        stopRequested_ = true;
        killDeadline_ = Clock::now();
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
    }
    wake();
    if (thread_.joinable())
        thread_.join();
    ::close(wakeFd_);
    std::error_code ignored;
    if (!runtime_.empty())
        fs::remove_all(runtime_, ignored);
}

MachineState QemuMachine::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void QemuMachine::setState(MachineState state)
{
    {
        const std::lock_guard lock(mutex_);
        if (state_ == state)
            return;
        state_ = state;
        undelivered_.push_back(state);
    }
    deliverStates();
}

void QemuMachine::deliverStates()
{
    // Changes come from the caller's thread and the run's thread. Whichever thread delivers
    // takes every change queued meanwhile, so observers see them in the order they were made.
    for (;;) {
        {
            const std::unique_lock delivering(deliveryMutex_, std::try_to_lock);
            if (!delivering.owns_lock())
                return; // the thread delivering now, maybe this one further up, takes ours too
            for (;;) {
                MachineState next{};
                {
                    const std::lock_guard lock(mutex_);
                    if (undelivered_.empty())
                        break;
                    next = undelivered_.front();
                    undelivered_.erase(undelivered_.begin());
                }
                std::vector<StateObserver> observers;
                {
                    const std::lock_guard lock(observers_->mutex);
                    for (const auto& [id, observer] : observers_->list)
                        observers.push_back(observer);
                }
                for (const auto& observer : observers)
                    observer(next);
            }
        }
        // A change queued after the queue was found empty but before the delivery lock was let
        // go found the lock taken: deliver it now.
        const std::lock_guard lock(mutex_);
        if (undelivered_.empty())
            return;
    }
}

std::unique_ptr<StateObservation> QemuMachine::observeState(StateObserver observer)
{
    const std::lock_guard lock(observers_->mutex);
    const std::uint64_t id = observers_->nextId++;
    observers_->list.emplace(id, std::move(observer));
    return std::make_unique<Observation>(observers_, id);
}

void QemuMachine::setDelegate(std::weak_ptr<MachineDelegate> delegate)
{
    const std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::vector<SocketDevice> QemuMachine::socketDevices() const
{
    if (!guestCID_)
        return {};
    return {SocketDevice{guestCID_}};
}

std::optional<fs::path> QemuMachine::displaySocket() const
{
    const std::lock_guard lock(mutex_);
    if (runtime_.empty() || pid_ <= 0)
        return std::nullopt;
    return runtime_ / "spice.sock";
}

std::optional<fs::path> QemuMachine::consoleLog() const
{
    const std::lock_guard lock(mutex_);
    if (runtime_.empty())
        return std::nullopt;
    return runtime_ / "console.log";
}

std::optional<pid_t> QemuMachine::processIdentifier() const
{
    const std::lock_guard lock(mutex_);
    if (pid_ <= 0)
        return std::nullopt;
    return pid_;
}

void QemuMachine::wake() const
{
    const std::uint64_t one = 1;
    std::ignore = ::write(wakeFd_, &one, sizeof one);
}

void QemuMachine::start(Completion completion)
{
    if (!canStart()) {
        completion(std::make_exception_ptr(VirtualMachineError("虚拟机已在运行。")));
        return;
    }
    if (thread_.joinable())
        thread_.join(); // the last run has ended; its thread is on its way out
    {
        const std::lock_guard lock(mutex_);
        startCompletion_ = std::move(completion);
        stopCompletions_.clear();
        commands_.clear();
        stopRequested_ = false;
        guestPoweredOff_ = false;
        killDeadline_.reset();
        drain(wakeFd_);
    }
    setState(MachineState::starting);
    thread_ = std::thread([this] { run(); });
}

void QemuMachine::stop(Completion completion)
{
    {
        const std::lock_guard lock(mutex_);
        if (state_ == MachineState::stopped || state_ == MachineState::error) {
            completion(std::make_exception_ptr(VirtualMachineError("虚拟机没有在运行。")));
            return;
        }
        stopCompletions_.push_back(std::move(completion));
        if (stopRequested_)
            return; // already on its way down
        stopRequested_ = true;
        if (monitor_) {
            killDeadline_ = Clock::now() + options_.stopGrace;
            commands_.emplace_back("quit");
        } else {
            // Before the monitor is up there is nothing to ask: end the process at once.
            killDeadline_ = Clock::now();
            if (pid_ > 0)
                ::kill(pid_, SIGKILL);
        }
    }
    setState(MachineState::stopping);
    wake();
}

void QemuMachine::requestStop()
{
    {
        const std::lock_guard lock(mutex_);
        if (state_ != MachineState::running || !monitor_ || stopRequested_)
            throw VirtualMachineError("虚拟机没有在运行，无法请求关机。");
        commands_.emplace_back("system_powerdown");
    }
    wake();
}

void QemuMachine::sendQueuedCommands(QmpConnection& monitor)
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

void QemuMachine::run()
{
    for (int attempt = 1;; ++attempt) {
        int status = 0;
        if (!runEmulator(status))
            return;
        if (attempt < guestCIDAttempts && guestCIDTaken()) {
            // Another VM on the host holds the CID: the guest has not run, so another CID
            // serves as well. The listener reads the new one from the shared cell.
            guestCID_->replace(randomGuestCID());
            continue;
        }
        finish(status);
        return;
    }
}

bool QemuMachine::guestCIDTaken() const
{
    if (!guestCID_)
        return false;
    {
        const std::lock_guard lock(mutex_);
        if (stopRequested_ || !startCompletion_)
            return false;
    }
    return lastErrorLine().find("vhost-vsock: unable to set guest cid") != std::string::npos;
}

bool QemuMachine::runEmulator(int& exitStatus)
{
    UniqueFd listener;
    UniqueFd pidfd;
    try {
        int listenerFd = -1;
        int processFd = -1;
        launch(listenerFd, processFd);
        listener.reset(listenerFd);
        pidfd.reset(processFd);
    } catch (...) {
        Completion completion;
        {
            const std::lock_guard lock(mutex_);
            completion = std::move(startCompletion_);
        }
        setState(MachineState::error);
        if (completion)
            completion(std::current_exception());
        return false;
    }

    int connection = -1;
    if (waitForMonitor(listener.get(), pidfd.get(), connection)) {
        listener.reset();
        auto monitor = std::make_shared<QmpConnection>(UniqueFd(connection));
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
                                         startRunning();
                                 });
                         });
        });
        monitor->onEvent([this](const std::string& event, const nlohmann::json& data) {
            handleEvent(event, data);
        });
        {
            const std::lock_guard lock(mutex_);
            monitor_ = monitor;
            if (stopRequested_ && pid_ > 0)
                ::kill(pid_, SIGKILL); // stopped while the monitor was not up yet
        }
        serve(pidfd.get());
    }

    int status = 0;
    pid_t pid = -1;
    {
        const std::lock_guard lock(mutex_);
        pid = pid_;
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(mutex_);
        pid_ = -1;
        monitor_.reset();
        killDeadline_.reset();
    }
    exitStatus = status;
    return true;
}

void QemuMachine::launch(int& listener, int& pidfd)
{
    const auto installation = QemuInstallation::find();
    if (!installation)
        throw VirtualMachineError("找不到 qemu-system-aarch64 或其 UEFI 固件。");

    fs::path runtime;
    {
        std::string pattern = (runtimeDirectory() / "halcyon-vm-XXXXXX").string();
        createPrivateDirectories(runtimeDirectory());
        if (::mkdtemp(pattern.data()) == nullptr)
            throwSystemError(errno, "mkdtemp " + pattern);
        runtime = pattern;
    }
    std::optional<std::uint32_t> cid;
    if (guestCID_)
        cid = guestCID_->value();
    fs::path previous;
    {
        const std::lock_guard lock(mutex_);
        previous = std::exchange(runtime_, runtime);
    }
    if (!previous.empty()) {
        std::error_code ignored;
        fs::remove_all(previous, ignored);
    }

    QemuLaunch launch{installation->executable,
                      installation->firmwareCode,
                      kvmUsable(),
                      cid,
                      audioBackend(),
                      runtime / "qmp.sock",
                      runtime / "spice.sock",
                      runtime / "console.log"};
    const std::vector<std::string> arguments = qemuCommandLine(configuration_, launch);
    UniqueFd monitorListener = listenOn(launch.qmpSocket);

    const fs::path errorLog = runtime / "qemu.log";
    const UniqueFd log(::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!log || !null)
        throwSystemError(errno, "open " + errorLog.string());

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throwSystemError(errno, "fork");
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The emulator dies with this thread: it is
        // never left running without its controller.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(null.get(), STDIN_FILENO);
        ::dup2(log.get(), STDOUT_FILENO);
        ::dup2(log.get(), STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL); // NOLINT(concurrency-mt-unsafe): the child has one thread
        // When a session or the host ends, systemd sends SIGTERM and then SIGHUP to every
        // process of the application's group; the emulator would end the guest at once. With
        // both blocked only the application decides when the guest stops (QMP still works).
        sigset_t heldBack;
        sigemptyset(&heldBack);
        sigaddset(&heldBack, SIGTERM);
        sigaddset(&heldBack, SIGHUP);
        ::sigprocmask(SIG_SETMASK, &heldBack, nullptr); // NOLINT(concurrency-mt-unsafe): one thread
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    // Through syscall(): the C library's header for pidfd_open is not usable from C++ here.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
        const std::lock_guard lock(mutex_);
        pid_ = pid;
        if (stopRequested_)
            ::kill(pid, SIGKILL);
    }
    if (pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        {
            const std::lock_guard lock(mutex_);
            pid_ = -1;
        }
        throwSystemError(error, "pidfd_open");
    }
    listener = monitorListener.release();
}

bool QemuMachine::waitForMonitor(int listener, int pidfd, int& connection)
{
    const auto deadline = Clock::now() + options_.startTimeout;
    for (;;) {
        pollfd fds[3] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 3, remainingMilliseconds(deadline));
        if (ready < 0 && errno != EINTR)
            return false;
        if (fds[1].revents != 0)
            return false; // the process ended before its monitor connected
        if (fds[2].revents != 0)
            drain(wakeFd_);
        if (fds[0].revents != 0) {
            connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                return true;
        }
        if (Clock::now() >= deadline) {
            killProcess();
            return false;
        }
    }
}

void QemuMachine::serve(int pidfd)
{
    std::shared_ptr<QmpConnection> monitor;
    {
        const std::lock_guard lock(mutex_);
        monitor = monitor_;
    }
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
                         {wakeFd_, POLLIN, 0},
                         {monitorOpen ? monitor->descriptor() : -1, POLLIN, 0}};
        if (::poll(fds, 3, remainingMilliseconds(deadline)) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0)
            drain(wakeFd_);
        if (monitorOpen && fds[2].revents != 0)
            monitorOpen = monitor->readAvailable();
        if (monitorOpen)
            sendQueuedCommands(*monitor);
    }
    // Events still in the socket (the guest's SHUTDOWN) decide how the run ended.
    if (monitorOpen)
        monitor->readAvailable();
}

void QemuMachine::killProcess()
{
    const std::lock_guard lock(mutex_);
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    killDeadline_.reset();
}

void QemuMachine::startRunning()
{
    Completion completion;
    {
        const std::lock_guard lock(mutex_);
        if (stopRequested_ || state_ != MachineState::starting)
            return;
        completion = std::move(startCompletion_);
        startCompletion_ = nullptr;
    }
    setState(MachineState::running);
    if (completion)
        completion(nullptr);
}

void QemuMachine::handleEvent(const std::string& event, const nlohmann::json& data)
{
    if (event == "SHUTDOWN") {
        const bool guest = data.is_object() && data.value("guest", false);
        {
            const std::lock_guard lock(mutex_);
            if (guest)
                guestPoweredOff_ = true;
        }
        setState(MachineState::stopping);
    } else if (event == "STOP") {
        if (state() == MachineState::running)
            setState(MachineState::paused);
    } else if (event == "RESUME") {
        if (state() == MachineState::paused)
            setState(MachineState::running);
    }
}

std::string QemuMachine::lastErrorLine() const
{
    fs::path runtime;
    {
        const std::lock_guard lock(mutex_);
        runtime = runtime_;
    }
    std::string text;
    try {
        text = readFile(runtime / "qemu.log");
    } catch (...) {
        return {}; // no log: the caller says what it knows without it
    }
    std::string_view rest(text);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
        rest.remove_suffix(1);
    const auto newline = rest.rfind('\n');
    return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

void QemuMachine::finish(int exitStatus)
{
    Completion startCompletion;
    std::vector<Completion> stopCompletions;
    std::weak_ptr<MachineDelegate> delegate;
    bool stopped = false;
    bool guest = false;
    {
        const std::lock_guard lock(mutex_);
        pid_ = -1;
        monitor_.reset();
        killDeadline_.reset();
        startCompletion = std::move(startCompletion_);
        startCompletion_ = nullptr;
        stopCompletions.swap(stopCompletions_);
        delegate = delegate_;
        stopped = stopRequested_;
        guest = guestPoweredOff_;
    }

    std::string reason = lastErrorLine();
    if (reason.empty()) {
        if (WIFSIGNALED(exitStatus))
            reason = "进程被信号 " + std::to_string(WTERMSIG(exitStatus)) + " 终止";
        else
            reason = "退出状态 " + std::to_string(WEXITSTATUS(exitStatus));
    }

    if (stopped) {
        setState(MachineState::stopped);
        if (startCompletion)
            startCompletion(
                std::make_exception_ptr(VirtualMachineError("虚拟机在启动完成前被停止。")));
        for (auto& completion : stopCompletions)
            completion(nullptr);
    } else if (startCompletion) {
        setState(MachineState::error);
        startCompletion(std::make_exception_ptr(VirtualMachineError("虚拟机启动失败：" + reason)));
    } else if (guest) {
        setState(MachineState::stopped);
        if (auto target = delegate.lock())
            target->guestDidStop();
    } else {
        setState(MachineState::error);
        if (auto target = delegate.lock())
            target->didStopWithError(
                std::make_exception_ptr(VirtualMachineError("虚拟机意外退出：" + reason)));
    }
}

MachineFactory qemuMachineFactory(QemuOptions options)
{
    return [options](const MachineConfiguration& configuration) -> std::unique_ptr<Machine> {
        return std::make_unique<QemuMachine>(configuration, options);
    };
}

} // namespace halcyon::platform
