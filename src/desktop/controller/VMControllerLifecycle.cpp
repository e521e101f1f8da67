// Starting and stopping the VM, and turning its state into what the window shows.
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/workspace/LeftoverSweep.h"
#include "desktop/async/MainThread.h"
#include "desktop/controller/ConfigurationJob.h"
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/vm/VirtualizationHost.h"

namespace halcyon {
namespace fs = std::filesystem;
using namespace WorkspaceEvents;

// Called on the main thread, so the worker that builds need not reach into the controller.
// missing() is passed as a function that refers to the virtualization host, which must outlive
// that work.
ConfigurationRequest VMController::configurationRequest() const
{
    const platform::VirtualizationHost& host = parts_.virtualization;
    return {workspace_.settings(),
            workspace_.directory(),
            installer_,
            parts_.host.logicalProcessors(),
            parts_.host.physicalMemory(),
            [&host] { return host.missing(); },
            host.firmwareCode(),
            host.firmwareVariables(),
            parts_.freeSpace};
}

platform::MachineConfiguration VMController::makeConfiguration()
{
    // Declared outside the try so that notes gathered before a failure still reach the log; the
    // failure is thrown on after them.
    std::vector<std::string> notes;
    std::optional<PreparedConfiguration> prepared;
    std::exception_ptr failure;
    try {
        prepared = prepareConfiguration(configurationRequest(), notes);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const std::string& note : notes)
        record(QString::fromStdString(note));
    if (failure)
        std::rethrow_exception(failure);
    return std::move(prepared->configuration);
}

void VMController::dropMachine()
{
    if (machines_.drop())
        Q_EMIT machineChanged();
}

void VMController::start()
{
    // Switching is kept in workspace_, not in state_, so the transition cannot see it and it is
    // checked here. beginStart() then comes back as an effect.
    if (workspace_.switching())
        return;
    apply(StartAsked{});
}

// The state shows a wait only once the worker reports a keeper; until then waitingForLastRun_
// turns a second start away. The last VM is dropped ahead of the locks, so it is gone even if they
// fail.
void VMController::beginStart(bool afterLastRun)
{
    if (waitingForLastRun_) // a second press before the wait has shown itself
        return;
    dropMachine();
    if (takeStartLocks(afterLastRun))
        prepareStart();
}

// False ends this attempt but does not always mean that the start failed: a wait may be under way
// that calls beginStart() again. An instance lock once held is reused by later starts.
bool VMController::takeStartLocks(bool afterLastRun)
{
    try {
        if (!instanceLock_)
            instanceLock_ = parts_.acquireInstanceLock();
        if (!instanceLock_)
            throw SettingsError(anotherCopyMessage);
    } catch (...) {
        apply(StartFailed{{}, describeError(std::current_exception())});
        return false;
    }
    try {
        workspace_.lock();
    } catch (...) {
        // One wait per start: a first refusal waits, beginStart(true) tries again, and a second
        // refusal fails instead of waiting in a loop.
        if (afterLastRun)
            apply(StartFailed{{}, lastRunStillHoldsMessage});
        else
            waitForLastRun(describeError(std::current_exception()));
        return false;
    }
    return true;
}

void VMController::prepareStart()
{
    // The first build copies the firmware's 64 MiB variable store: never on the main thread.
    apply(PreparationBegan{});
    // Carries the failure beside the notes, since an exception leaving the job would lose the
    // notes written before it.
    struct Attempt {
        std::vector<std::string> notes;
        std::optional<PreparedConfiguration> prepared;
        std::exception_ptr failure;
    };
    inBackground(
        this,
        [request = configurationRequest()] {
            Attempt attempt;
            try {
                LeftoverSweep::sweepWorkspace(request.directory);
                attempt.prepared = prepareConfiguration(request, attempt.notes);
            } catch (...) {
                attempt.failure = std::current_exception();
            }
            return attempt;
        },
        [](VMController& self, Outcome<Attempt> outcome) {
            std::vector<std::string> notes;
            if (outcome.value)
                notes = std::move(outcome.value->notes);
            const std::exception_ptr failure =
                outcome.error ? outcome.error : outcome.value->failure;
            if (failure) {
                self.apply(StartFailed{std::move(notes), describeError(failure)});
                return;
            }
            self.apply(ConfigurationPrepared{std::move(notes)});
            self.launch(*outcome.value->prepared);
        },
        &workspace_.writer());
}

void VMController::waitForLastRun(std::string lockFailure)
{
    // No other copy of the application runs (this one holds the instance lock), so the holder is
    // most likely this user's keeper of a run that ended with the application: who holds the
    // file is asked of the host, whatever the failure said.
    const QPointer<VMController> self(this);
    waitingForLastRun_ = true;
    inBackground(
        this,
        [wait = parts_.waitForLastRun, file = workspace_.directory() / WorkspaceLock::fileName,
         self, stop = lastRunWait_.get_token()] {
            return wait(
                file, lastRunWait,
                [self] {
                    // Called on the worker, so the event is posted to the main thread, where self
                    // guards against a controller that has gone.
                    onMainThread(self, [](VMController& controller) {
                        controller.apply(StartWaitsForLastRun{});
                    });
                },
                stop);
        },
        [lockFailure = std::move(lockFailure)](VMController& controller,
                                               const Outcome<bool>& waited) {
            // Cleared first, or beginStart() would return at once. A keeper that was found gives
            // true even if it outlasts the 30 s, and the second lock attempt then decides; false
            // or a failed job reports the first lock failure.
            controller.waitingForLastRun_ = false;
            if (waited.value.value_or(false))
                controller.beginStart(true);
            else
                controller.apply(StartFailed{{}, lockFailure});
        });
}

void VMController::launch(const PreparedConfiguration& prepared)
{
    try {
        machines_.launch(prepared.configuration, workspace_.lockDescriptor());
    } catch (...) {
        apply(StartFailed{{}, describeError(std::current_exception())});
        return;
    }
    // The window learns of the new machine() before the state moves on; machines_.start() is a
    // separate step, run as the startMachine effect.
    Q_EMIT machineChanged();
    apply(MachineLaunched{prepared.fromInstaller});
}

void VMController::shutdown()
{
    const platform::Machine* machine = machines_.machine();
    if (machine == nullptr || !machine->canRequestStop())
        return;
    try {
        machines_.requestStop();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    apply(ShutdownRequested{});
}

void VMController::forceStop()
{
    const platform::Machine* machine = machines_.machine();
    if (machine == nullptr || !machine->canStop())
        return;
    // Only raises the event: the stop itself is the forceStopMachine effect, and its outcome comes
    // back as ForceStopFinished.
    apply(ForceStopAsked{});
}

void VMController::stopForQuit(bool force, double graceSeconds, std::function<void()> done)
{
    // active() is passed as a function, not a value, so the wait can see the VM's state change
    // while it runs.
    machines_.stopForQuit(
        force, graceSeconds, [this] { return active(); }, std::move(done));
}

} // namespace halcyon
