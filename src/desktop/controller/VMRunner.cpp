#include "desktop/controller/VMRunner.h"

#include "core/common/ErrorDescription.h"
#include "desktop/async/MainThread.h"
#include "desktop/controller/ControllerLog.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <QTimerEvent>

namespace halcyon {
using platform::Machine;
using platform::MachineState;

namespace {

// Receives the VM's delegate callbacks on its threads and passes them on.
class RunnerDelegate final : public platform::MachineDelegate {
public:
    RunnerDelegate(std::function<void()> guestDidStop,
                   std::function<void(std::exception_ptr)> didStopWithError,
                   std::function<void()> networkDidEnd)
        : guestDidStop_(std::move(guestDidStop))
        , didStopWithError_(std::move(didStopWithError))
        , networkDidEnd_(std::move(networkDidEnd))
    {}
    void guestDidStop() override { guestDidStop_(); }
    void didStopWithError(std::exception_ptr error) override { didStopWithError_(error); }
    void networkDidEnd() override { networkDidEnd_(); }

private:
    std::function<void()> guestDidStop_;
    std::function<void(std::exception_ptr)> didStopWithError_;
    std::function<void()> networkDidEnd_;
};

} // namespace

VMRunner::VMRunner(platform::MachineFactory makeMachine, Events events, QObject* parent)
    : QObject(parent)
    , makeMachine_(std::move(makeMachine))
    , events_(std::move(events))
{}

VMRunner::~VMRunner()
{
    // A quit still waiting goes on without the VM: its done runs once the runner has gone.
    for (QuitWait& wait : quitWaits_)
        postToMainThread(std::move(wait.complete));
}

template <class Handler>
void VMRunner::forRun(const QPointer<VMRunner>& runner, std::uint64_t run, Handler handler)
{
    onMainThread(runner, [run, handler = std::move(handler)](VMRunner& self) {
        if (self.run_ != run)
            return;
        handler(self);
        // After the controller has taken the report in, so that active() says what it made of it.
        self.settleQuitWaits();
    });
}

bool VMRunner::drop()
{
    ++run_;
    observation_.reset();
    delegate_.reset();
    if (!machine_)
        return false;
    machine_.reset();
    settleQuitWaits();
    return true;
}

Machine& VMRunner::make(const platform::MachineConfiguration& configuration)
{
    std::unique_ptr<Machine> machine = makeMachine_(configuration);
    drop();
    machine_ = std::move(machine);
    const std::uint64_t run = run_;
    // Callbacks come on the VM's threads: each only captures what it needs and posts the rest.
    const QPointer<VMRunner> runner(this);
    delegate_ = std::make_shared<RunnerDelegate>(
        [runner, run] { forRun(runner, run, [](VMRunner& self) { self.events_.guestStopped(); }); },
        [runner, run](const std::exception_ptr& error) {
            forRun(runner, run, [error](VMRunner& self) { self.events_.stoppedWithError(error); });
        },
        [runner, run] {
            forRun(runner, run, [](VMRunner& self) {
                self.events_.record(
                    QStringLiteral("虚拟机网络已中断：网络进程意外退出，重新启动虚拟机后恢复。"));
            });
        });
    machine_->setDelegate(delegate_);
    observation_ = machine_->observeState([runner, run](MachineState state) {
        forRun(runner, run, [state](VMRunner& self) { self.events_.stateChanged(state); });
    });
    return *machine_;
}

// Returns before the VM is up; the result arrives later as startFinished.
void VMRunner::start()
{
    const std::uint64_t run = run_;
    machine_->start([runner = QPointer<VMRunner>(this), run](const std::exception_ptr& error) {
        forRun(runner, run, [error](VMRunner& self) { self.events_.startFinished(error); });
    });
}

// An exception passes straight to the caller, unlike the results of start() and forceStop(), which
// arrive as events.
void VMRunner::requestStop()
{
    machine_->requestStop();
}

void VMRunner::forceStop()
{
    const std::uint64_t run = run_;
    machine_->stop([runner = QPointer<VMRunner>(this), run](const std::exception_ptr& error) {
        forRun(runner, run, [error](VMRunner& self) { self.events_.stopFinished(error); });
    });
}

void VMRunner::stopForQuit(bool force, double graceSeconds, const std::function<bool()>& active,
                           std::function<void()> done)
{
    // Every path ends here; whichever comes first calls done, the others find it finished.
    auto finished = std::make_shared<bool>(false);
    const std::function<void()> complete = [finished, done = std::move(done)] {
        if (*finished)
            return;
        *finished = true;
        done();
    };

    if (!machine_ || !active()) {
        complete();
        return;
    }
    // A guest already asked to power off is given the same time to finish, without a second
    // request.
    const bool stopping = machine_->state() == MachineState::stopping;
    if (force || (!stopping && !machine_->canRequestStop())) {
        hardStopForQuit(active, complete);
        return;
    }
    if (!stopping) {
        try {
            machine_->requestStop();
        } catch (...) {
            // A failed request never holds up quitting.
            qCWarning(controllerLog) << "the guest could not be asked to power off:"
                                     << describeError(std::current_exception()).c_str();
            hardStopForQuit(active, complete);
            return;
        }
        events_.record(QStringLiteral("退出前请求客户机关机"));
    }

    // Precise: a coarse timer may be late by a twentieth of the grace.
    const int deadline = startTimer(std::chrono::ceil<std::chrono::milliseconds>(
                                        std::chrono::duration<double>(std::max(graceSeconds, 0.0))),
                                    Qt::PreciseTimer);
    quitWaits_.push_back({active, complete, deadline});
}

void VMRunner::timerEvent(QTimerEvent* event)
{
    const auto found = std::ranges::find(quitWaits_, event->timerId(), &QuitWait::deadline);
    if (found == quitWaits_.end()) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(found->deadline);
    const QuitWait ended = std::move(*found);
    quitWaits_.erase(found);
    hardStopForQuit(ended.active, ended.complete);
}

void VMRunner::settleQuitWaits()
{
    if (quitWaits_.empty())
        return;
    const MachineState state = machine_ ? machine_->state() : MachineState::stopped;
    const bool gone = state == MachineState::stopped || state == MachineState::error;
    std::vector<std::function<void()>> completions;
    for (auto at = quitWaits_.begin(); at != quitWaits_.end();) {
        if (gone || !at->active()) {
            killTimer(at->deadline);
            completions.push_back(std::move(at->complete));
            at = quitWaits_.erase(at);
        } else {
            ++at;
        }
    }
    // Once the list is settled: a done may call back into the runner.
    for (const auto& complete : completions)
        complete();
}

void VMRunner::hardStopForQuit(const std::function<bool()>& active,
                               const std::function<void()>& complete)
{
    if (!machine_ || !active()) {
        complete();
        return;
    }
    events_.record(QStringLiteral("强制停止虚拟机以便退出"));
    if (!machine_->canStop()) {
        complete();
        return;
    }
    // A failed stop is only logged: quitting goes ahead either way.
    machine_->stop([complete](const std::exception_ptr& error) {
        if (error)
            qCWarning(controllerLog)
                << "the VM's hard stop for quitting failed:" << describeError(error).c_str();
        postToMainThread(complete);
    });
}

} // namespace halcyon
