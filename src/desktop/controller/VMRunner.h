#pragma once

#include "platform/vm/Machine.h"
#include "platform/vm/MachineConfiguration.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

namespace halcyon {

// Runs the workspace VM: makes it, starts and stops it, follows its state, and stops it before
// the application quits. What the VM reports comes back on the main thread as Events, and only
// for the VM of the current run: a late callback of a VM that was replaced or dropped is
// ignored. Main thread only.
class VMRunner : public QObject {
    Q_OBJECT

public:
    struct Events {
        std::function<void(platform::MachineState)> stateChanged;
        std::function<void()> guestStopped;
        std::function<void(std::exception_ptr)> stoppedWithError;
        std::function<void(std::exception_ptr)> startFinished; // nothing on success
        std::function<void(std::exception_ptr)> stopFinished;  // forceStop() only
        // log lines of the quit stop and of a network that ended
        std::function<void(const QString&)> record;
    };

    VMRunner(platform::MachineFactory makeMachine, Events events, QObject* parent = nullptr);
    ~VMRunner() override;

    // The VM of the current or last run.
    platform::Machine* machine() const { return machine_.get(); }
    // Forgets the VM of the last run and its observation; whether there was one.
    bool drop();
    // Makes the VM for configuration (the factory's error passes on) and follows it; start()
    // starts it.
    platform::Machine& make(const platform::MachineConfiguration& configuration);
    void start();
    // Asks the guest to power off; throws when the request cannot be made.
    void requestStop();
    // Stops the VM at once; stopFinished reports the outcome.
    void forceStop();
    // Asks the guest and waits up to graceSeconds (unless force, or it cannot be asked), then
    // stops it hard. The wait ends on the VM's own report that it has gone (a state change or a
    // delegate callback), once the controller has taken it in: active() tells whether the
    // controller still counts the VM as running. done runs exactly once, on the main thread,
    // also when the runner goes first.
    void stopForQuit(bool force, double graceSeconds, const std::function<bool()>& active,
                     std::function<void()> done);

private:
    // One stopForQuit() waiting for the guest to power off, until its deadline timer.
    struct QuitWait {
        std::function<bool()> active;
        std::function<void()> complete;
        int deadline;
    };

    // A quit wait's deadline: the guest had its time.
    void timerEvent(QTimerEvent* event) override;

    void hardStopForQuit(const std::function<bool()>& active,
                         const std::function<void()>& complete);
    // Ends the quit waits whose VM has gone; called after each report of the VM.
    void settleQuitWaits();
    // Runs handler on the main thread if this runner still runs the VM of run.
    template <class Handler>
    static void forRun(const QPointer<VMRunner>& runner, std::uint64_t run, Handler handler);

    platform::MachineFactory makeMachine_;
    Events events_;
    std::vector<QuitWait> quitWaits_;
    // Counts the VMs made; a callback of an earlier one finds the count moved on.
    std::uint64_t run_ = 0;
    std::shared_ptr<platform::MachineDelegate> delegate_;
    std::unique_ptr<platform::StateObservation> observation_;
    // Declared last: destroyed first, ending its callbacks before the rest goes.
    std::unique_ptr<platform::Machine> machine_;
};

} // namespace halcyon
