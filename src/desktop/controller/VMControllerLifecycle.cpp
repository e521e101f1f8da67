// Starting and stopping the VM, and turning its state into what the window shows.
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/workspace/LeftoverSweep.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/GuestBridge.h"
#include "desktop/controller/ConfigurationJob.h"
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/vm/VirtualizationHost.h"

namespace halcyon {
namespace fs = std::filesystem;
using platform::MachineState;
using namespace WorkspaceEvents;

ConfigurationRequest VMController::configurationRequest() const
{
    const platform::VirtualizationHost& host = parts_.virtualization;
    return {settings_,
            directory_,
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
    if (runner_->drop())
        Q_EMIT machineChanged();
}

void VMController::attachGuestBridge(platform::Machine& machine, bool configured)
{
    if (!bridge_) {
        QPointer<VMController> self(this);
        bridge_ = std::make_unique<GuestBridge>(
            [self]() -> NodeProvider { return self ? self->nodeProvider_ : NodeProvider(); },
            [self](const QString& message) {
                if (self)
                    self->record(message);
            },
            parts_.makePathMonitor());
    }
    // A port is bound once: the last VM's listener goes before the new one is made.
    bridge_->detach();
    const auto devices = machine.socketDevices();
    if (!devices.empty())
        bridge_->attach(parts_.makeGuestListener(devices.front()));
    else if (configured)
        record(QString::fromUtf8(noGuestBridgeMessage));
}

void VMController::closeGuestListener()
{
    // Nobody answers on the port once the VM it served has stopped.
    if (bridge_)
        bridge_->detach();
}

void VMController::start()
{
    apply(StartAsked{});
}

void VMController::beginStart(bool afterLastRun)
{
    if (waitingForLastRun_) // a second press before the wait has shown itself
        return;
    dropMachine();
    try {
        if (!instanceLock_)
            instanceLock_ = parts_.acquireInstanceLock();
        if (!instanceLock_)
            throw SettingsError(anotherCopyMessage);
    } catch (...) {
        apply(StartFailed{{}, describeError(std::current_exception())});
        return;
    }
    try {
        workspace_.lock(directory_);
    } catch (...) {
        if (afterLastRun)
            apply(StartFailed{{}, lastRunStillHoldsMessage});
        else
            waitForLastRun(describeError(std::current_exception()));
        return;
    }

    // The first build copies the firmware's 64 MiB variable store: never on the main thread.
    apply(PreparationBegan{});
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
        &workspaceWriter_);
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
        [wait = parts_.waitForLastRun, file = directory_ / WorkspaceLock::fileName, self,
         stop = lastRunWait_.get_token()] {
            return wait(
                file, lastRunWait,
                [self] {
                    onMainThread(self, [](VMController& controller) {
                        controller.apply(StartWaitsForLastRun{});
                    });
                },
                stop);
        },
        [lockFailure = std::move(lockFailure)](VMController& controller,
                                               const Outcome<bool>& waited) {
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
        platform::MachineConfiguration held = prepared.configuration;
        // The VM's processes keep the workspace locked until the emulator has ended, also when
        // this process ends first.
        if (workspace_.lockDescriptor() >= 0)
            held.heldDescriptors.push_back(workspace_.lockDescriptor());
        runner_->make(held);
        // The guest's node service is part of the start: without its port the guest would ask
        // whoever holds it, so no VM runs without it.
        try {
            attachGuestBridge(*runner_->machine(), !held.socketDevices.empty());
        } catch (...) {
            runner_->drop();
            throw SettingsError(std::string(guestListenerFailedMessage) +
                                describeError(std::current_exception()));
        }
    } catch (...) {
        apply(StartFailed{{}, describeError(std::current_exception())});
        return;
    }
    Q_EMIT machineChanged();
    apply(MachineLaunched{prepared.fromInstaller});
}

void VMController::update(MachineState state)
{
    apply(MachineReported{state});
}

void VMController::shutdown()
{
    const platform::Machine* machine = runner_->machine();
    if (machine == nullptr || !machine->canRequestStop())
        return;
    try {
        runner_->requestStop();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    apply(ShutdownRequested{});
}

void VMController::forceStop()
{
    const platform::Machine* machine = runner_->machine();
    if (machine == nullptr || !machine->canStop())
        return;
    apply(ForceStopAsked{});
}

void VMController::guestDidStop()
{
    apply(GuestStopped{});
}

void VMController::didStopWithError(const std::exception_ptr& error)
{
    apply(MachineStoppedWithError{describeError(error)});
}

void VMController::stopForQuit(bool force, double graceSeconds, std::function<void()> done)
{
    runner_->stopForQuit(
        force, graceSeconds, [this] { return active(); }, std::move(done));
}

} // namespace halcyon
