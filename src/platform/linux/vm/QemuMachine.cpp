/*
 * Runs one virtual machine and turns what happens to its emulator into machine states, completions
 * and delegate calls. start() stores its completion and begins a thread, in which run() stays
 * inside run_.run() until the emulator has ended. During that time run_ calls back into
 * startRunning(), handleEvent() and networkEnded() on the same thread, while callers may stop the
 * machine from others. The flags they leave under mutex_ let finish() tell a requested stop, a
 * failed start, a guest's power-off and a crash apart. Completions and the delegate are called
 * with mutex_ released.
 */
#include "platform/linux/vm/QemuMachine.h"

#include "core/common/RandomBytes.h"
#include "platform/linux/vm/MachineStateObservers.h"
#include "platform/vm/VirtualMachineError.h"

#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

// The remainder is at most 0x7FFFFFEF, so the result lies between 3 and 0x7FFFFFF2 and the
// addition cannot overflow.
std::uint32_t randomGuestCID()
{
    std::uint32_t value = 0;
    fillRandomBytes(std::as_writable_bytes(std::span(&value, 1)));
    // 0-2 are reserved (hypervisor, local, host); the top value means "any".
    return 3 + value % 0x7FFFFFF0U;
}

} // namespace

// configuration_ and options_ are declared before run_, so run_ is built from them and not from
// the moved-from parameters. The handlers may capture this because run_ calls them only during
// run_.run(), which start() sets off later.
QemuMachine::QemuMachine(MachineConfiguration configuration, QemuInstallation installation,
                         QemuOptions options)
    : configuration_(std::move(configuration))
    , options_(std::move(options))
    , observers_(std::make_shared<MachineStateObservers>())
    , run_(configuration_, std::move(installation), options_.startTimeout, options_.keeperGrace,
           {.running = [this] { startRunning(); },
            .event = [this](const std::string& event,
                            const nlohmann::json& data) { handleEvent(event, data); },
            .networkEnded = [this](std::size_t) { networkEnded(); }})
{
    // Chosen now, so a listener can be set up for the guest before the VM starts.
    if (!configuration_.socketDevices.empty() && options_.vhostVsockPresent &&
        options_.vhostVsockPresent())
        guestCID_ = std::make_shared<GuestCID>(randomGuestCID());
}

QemuMachine::~QemuMachine()
{
    {
        // The lock must be released before thread_.stop(), since the ending run still takes mutex_
        // in finish().
        const std::lock_guard lock(mutex_);
        // Nothing may outlive the object: the emulator goes at once.
        stopRequested_ = true;
        run_.kill();
    }
    // The run's waits end at once; it reaps the killed emulator and reports how the run ended.
    thread_.stop();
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
        // Observers hear of a state once: after stop() has set stopping, the SHUTDOWN event that
        // follows "quit" changes nothing.
        if (state_ == state)
            return;
        state_ = state;
        // Queued under the lock, so changes from either thread keep the order they were made in.
        observers_->queue(state);
    }
    // Outside the lock, so that an observer can call state() without blocking on mutex_.
    observers_->deliver();
}

// The test and the change share one lock, so a stop() from another thread cannot slip in between
// them.
void QemuMachine::changeState(MachineState from, MachineState to)
{
    {
        const std::lock_guard lock(mutex_);
        // A stop under way (hard, or the guest's own power-off) is not the button's to undo.
        if (state_ != from || stopRequested_ || guestPoweredOff_)
            return;
        state_ = to;
        observers_->queue(to);
    }
    observers_->deliver();
}

std::unique_ptr<StateObservation> QemuMachine::observeState(StateObserver observer)
{
    return observers_->observe(std::move(observer));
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
    const QemuRunFolder folder = run_.folder();
    // The folder stays after a run has ended, so the process is checked as well; consoleLog()
    // leaves that out and still gives the last run's log.
    if (folder.empty() || !run_.processIdentifier())
        return std::nullopt;
    return folder.displaySocket();
}

std::optional<fs::path> QemuMachine::consoleLog() const
{
    const QemuRunFolder folder = run_.folder();
    if (folder.empty())
        return std::nullopt;
    return folder.consoleLog();
}

std::optional<pid_t> QemuMachine::processIdentifier() const
{
    return run_.processIdentifier();
}

void QemuMachine::start(Completion completion)
{
    if (!canStart()) {
        completion(std::make_exception_ptr(VirtualMachineError("虚拟机已在运行。")));
        return;
    }
    thread_.stop(); // the last run has ended; its thread is on its way out
    {
        // Cleared before the new thread starts: a stopRequested_ left from the last run would make
        // startRunning() return early and finish() report a stop. run_.reset() likewise drops old
        // commands and the old kill deadline.
        const std::lock_guard lock(mutex_);
        startCompletion_ = std::move(completion);
        stopCompletions_.clear();
        stopRequested_ = false;
        guestPoweredOff_ = false;
        run_.reset();
    }
    // Must come before the thread starts, because startRunning() acts only in the starting state.
    setState(MachineState::starting);
    thread_.start("qemu-machine", [this](const Waiter& waiter) { run(waiter); });
}

void QemuMachine::stop(Completion completion)
{
    Completion refused;
    {
        const std::lock_guard lock(mutex_);
        if (state_ == MachineState::stopped || state_ == MachineState::error) {
            refused = std::move(completion);
        } else {
            // Later callers are queued too, and finish() answers them all together when the
            // process has ended.
            stopCompletions_.push_back(std::move(completion));
            if (stopRequested_)
                return; // already on its way down
            stopRequested_ = true;
            // Queues "quit" with a kill deadline when the monitor is connected, otherwise kills at
            // once. mutex_ is held while run_ takes its own lock; run_ calls its handlers with
            // that lock released, so the two cannot block each other.
            run_.stop(options_.stopGrace);
        }
    }
    if (refused) {
        // Told outside the lock: a completion may ask the machine about itself.
        refused(std::make_exception_ptr(VirtualMachineError("虚拟机没有在运行。")));
        return;
    }
    setState(MachineState::stopping);
    // Ends the thread's current wait, so that it sends the queued "quit" and then takes the new
    // deadline into account.
    thread_.wake();
}

void QemuMachine::requestStop()
{
    {
        const std::lock_guard lock(mutex_);
        // post() refuses while no monitor is connected. Success only means the command is queued:
        // the state stays running until the POWERDOWN event arrives.
        if (state_ != MachineState::running || stopRequested_ || !run_.post("system_powerdown"))
            throw VirtualMachineError("虚拟机没有在运行，无法请求关机。");
    }
    thread_.wake();
}

void QemuMachine::run(const Waiter& waiter)
{
    for (int attempt = 1;; ++attempt) {
        int status = 0;
        try {
            status = run_.run(waiter, guestCID_ ? std::optional(guestCID_->value()) : std::nullopt);
        } catch (...) {
            Completion completion;
            {
                const std::lock_guard lock(mutex_);
                completion = std::move(startCompletion_);
            }
            setState(MachineState::error);
            // Empty when startRunning() has already answered the start; the failure then shows
            // only as the error state.
            if (completion)
                completion(std::current_exception());
            return;
        }
        // With five attempts, the first four may be followed by another; the fifth goes to
        // finish() even if its CID was taken.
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
        // An unanswered start means the guest never reached running, so starting over loses
        // nothing. After a stop request no new emulator may be launched.
        if (stopRequested_ || !startCompletion_)
            return false;
    }
    // Reads the log of the run that has just ended, so it must be asked before the next run_.run()
    // replaces the folder.
    return run_.folder().lastErrorLine().find("vhost-vsock: unable to set guest cid") !=
           std::string::npos;
}

void QemuMachine::startRunning()
{
    Completion completion;
    {
        const std::lock_guard lock(mutex_);
        // When a stop came first, the completion is left in place for finish(), which answers it
        // with an error.
        if (stopRequested_ || state_ != MachineState::starting)
            return;
        completion = std::move(startCompletion_);
        // Moving from it need not empty it, and guestCIDTaken() and finish() take a non-empty one
        // to mean the start is still unanswered.
        startCompletion_ = nullptr;
    }
    setState(MachineState::running);
    if (completion)
        completion(nullptr);
}

void QemuMachine::handleEvent(const std::string& event, const nlohmann::json& data)
{
    if (event == "SHUTDOWN") {
        // value() throws on JSON that is not an object, hence the check before it.
        const bool guest = data.is_object() && data.value("guest", false);
        {
            const std::lock_guard lock(mutex_);
            // Lets finish() report an ordinary power-off instead of an unexpected exit, and keeps
            // a later RESET from returning the state to running.
            if (guest)
                guestPoweredOff_ = true;
        }
        setState(MachineState::stopping);
    } else if (event == "POWERDOWN") {
        // The emulator pressed the guest's power button: the guest is on its way down until it
        // stops, or until a hard stop or a reset overtakes the request.
        changeState(MachineState::running, MachineState::stopping);
    } else if (event == "RESET") {
        // A guest that restarts instead of powering off is running again.
        changeState(MachineState::stopping, MachineState::running);
    } else if (event == "STOP") {
        if (state() == MachineState::running)
            setState(MachineState::paused);
    } else if (event == "RESUME") {
        // The "cont" that starts the guest raises RESUME as well; the state is not paused then, so
        // reaching running is left to startRunning().
        if (state() == MachineState::paused)
            setState(MachineState::running);
    }
}

void QemuMachine::networkEnded()
{
    std::weak_ptr<MachineDelegate> delegate;
    {
        const std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    if (auto target = delegate.lock())
        target->networkDidEnd();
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
        // Everything is taken in one locked step, so each completion is called once and none runs
        // under the lock.
        startCompletion = std::move(startCompletion_);
        startCompletion_ = nullptr;
        stopCompletions.swap(stopCompletions_);
        delegate = delegate_;
        stopped = stopRequested_;
        guest = guestPoweredOff_;
    }

    std::string reason = run_.folder().lastErrorLine();
    if (reason.empty()) {
        // The emulator's own last error line is preferred. Without one, a process ended by SIGKILL
        // is described by signal 9, and one that called exit(1) by status 1.
        if (WIFSIGNALED(exitStatus))
            reason = "进程被信号 " + std::to_string(WTERMSIG(exitStatus)) + " 终止";
        else
            reason = "退出状态 " + std::to_string(WEXITSTATUS(exitStatus));
    }

    // Tested first because a requested stop may end in a kill, whose exit status would otherwise
    // look like a crash or a failed start. In each branch the state is set before anyone is told,
    // so a callback that asks finds the final one.
    if (stopped) {
        setState(MachineState::stopped);
        if (startCompletion)
            startCompletion(
                std::make_exception_ptr(VirtualMachineError("虚拟机在启动完成前被停止。")));
        for (auto& completion : stopCompletions)
            completion(nullptr);
    } else if (startCompletion) {
        // A failed start is told to its caller alone; the delegate hears only of runs whose start
        // was answered.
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

MachineFactory qemuMachineFactory(QemuInstallation installation, QemuOptions options)
{
    return [installation = std::move(installation), options = std::move(options)](
               const MachineConfiguration& configuration) -> std::unique_ptr<Machine> {
        return std::make_unique<QemuMachine>(configuration, installation, options);
    };
}

MachineFactory qemuMachineFactory(std::shared_ptr<const QemuInstallationSource> source,
                                  QemuOptions options)
{
    // The returned function shares ownership of source, keeping it alive. A machine keeps the copy
    // it was made with, so a later installation reaches only machines made after it.
    return [source = std::move(source), options = std::move(options)](
               const MachineConfiguration& configuration) -> std::unique_ptr<Machine> {
        return std::make_unique<QemuMachine>(configuration, source->current(), options);
    };
}

} // namespace halcyon::platform
