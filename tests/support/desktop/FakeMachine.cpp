/*
 * Plays a virtual machine whose progress the test decides. start() and stop() only keep the
 * completion and announce a passing state; finishStart() and finishStop() later settle the state
 * and answer the kept completions, while guestPowersOff() and failWith() report to the delegate
 * instead. State changes go through notify(), which stores the state before it tells the
 * observers. Callbacks run on another thread that is joined at once, so their direct effects are
 * in place when the call returns.
 */
#include "support/desktop/FakeMachine.h"

#include "platform/vm/VirtualMachineError.h"

#include <thread>
#include <utility>

namespace halcyon::test {
using platform::MachineState;

namespace {

// Runs work on a thread of its own and waits for it: cross-thread, yet in a known order.
void elsewhere(const std::function<void()>& work)
{
    // The join lets callers capture locals by reference. It also means work must not wait for the
    // calling thread, which would deadlock, and must not throw, since an exception leaving a
    // thread's function ends the process.
    std::thread(work).join();
}

// Keeps an observer registered for as long as this handle lives. It holds the observer map weakly,
// so the handle may outlive the machine.
class FakeObservation final : public platform::StateObservation {
public:
    FakeObservation(std::weak_ptr<std::map<int, FakeMachine::StateObserver>> observers, int id)
        : observers_(std::move(observers))
        , id_(id)
    {}
    ~FakeObservation() override
    {
        if (auto observers = observers_.lock())
            observers->erase(id_);
    }

private:
    std::weak_ptr<std::map<int, FakeMachine::StateObserver>> observers_;
    int id_;
};

} // namespace

FakeMachine::FakeMachine(platform::MachineConfiguration configuration,
                         const platform::VhostVsockProbe& vhostVsockPresent, std::uint32_t guestCID)
    : configuration(std::move(configuration))
{
    // this-> is needed: the parameter of the same name has already been moved from. An empty probe
    // counts as no vhost-vsock, and several configured socket devices still yield one device here.
    if (!this->configuration.socketDevices.empty() && vhostVsockPresent && vhostVsockPresent())
        devices_.push_back({std::make_shared<platform::GuestCID>(guestCID)});
}

MachineState FakeMachine::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void FakeMachine::notify(MachineState state)
{
    {
        const std::lock_guard lock(mutex_);
        state_ = state;
    }
    // The lock is released by now. An observer may call state() from its own thread, and that
    // would block for good if this thread held the mutex while joining it.
    for (const auto& entry : *observers_)
        elsewhere([&observer = entry.second, state] { observer(state); });
}

void FakeMachine::setState(MachineState state)
{
    notify(state);
}

void FakeMachine::start(Completion completion)
{
    ++startCalls;
    // A refused start still counts in startCalls; its completion gets the error before start()
    // returns and the state stays as it was.
    if (!canStart()) {
        elsewhere([&] {
            completion(std::make_exception_ptr(platform::VirtualMachineError("虚拟机已在运行。")));
        });
        return;
    }
    startCompletion_ = std::move(completion);
    notify(MachineState::starting);
}

void FakeMachine::stop(Completion completion)
{
    ++stopCalls;
    // Like the real one, a machine that does not run refuses at once.
    if (const MachineState now = state();
        now == MachineState::stopped || now == MachineState::error) {
        elsewhere([&] {
            completion(
                std::make_exception_ptr(platform::VirtualMachineError("虚拟机没有在运行。")));
        });
        return;
    }
    // Stored before the state is announced, so an observer that finishes the stop at once finds
    // its completion. A second stop() while stopping adds its completion without a second
    // announcement, and one finishStop() answers both.
    stopCompletions_.push_back(std::move(completion));
    // Like the real one, a machine that runs is stopping until the test finishes the stop.
    if (canStop() && state() != MachineState::stopping)
        notify(MachineState::stopping);
}

void FakeMachine::requestStop()
{
    ++requestStopCalls;
    if (!canRequestStop())
        throw platform::VirtualMachineError("虚拟机没有在运行，无法请求关机。");
    // An injected error is thrown before the state changes, so the machine is still running
    // afterwards.
    if (requestStopError)
        std::rethrow_exception(requestStopError);
    // Like the emulator, which says the button was pressed before the guest reacts.
    notify(MachineState::stopping);
    if (obeysRequestStop)
        guestPowersOff();
}

std::unique_ptr<platform::StateObservation> FakeMachine::observeState(StateObserver observer)
{
    // Ids only grow, so a late handle cannot remove an observer registered after its own.
    const int id = nextObserver_++;
    observers_->emplace(id, std::move(observer));
    return std::make_unique<FakeObservation>(observers_, id);
}

void FakeMachine::setDelegate(std::weak_ptr<platform::MachineDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

void FakeMachine::finishStart(std::exception_ptr error)
{
    // The state changes first, so a completion that reads state() sees the outcome. A repeated
    // call announces the state again but has no completion left to run.
    notify(error ? MachineState::error : MachineState::running);
    if (auto completion = std::exchange(startCompletion_, nullptr))
        elsewhere([&] { completion(error); });
}

void FakeMachine::finishStop(std::exception_ptr error)
{
    // A failed stop leaves the state alone: a machine that was stopping still says stopping.
    if (!error)
        notify(MachineState::stopped);
    // The list is taken out first, so a completion that calls stop() again adds to a fresh list
    // and not to the one being walked.
    for (auto& completion : std::exchange(stopCompletions_, {}))
        elsewhere([&] { completion(error); });
}

// Tells the delegate only. Completions of an earlier stop() stay pending until finishStop().
void FakeMachine::guestPowersOff()
{
    notify(MachineState::stopped);
    if (auto delegate = delegate_.lock())
        elsewhere([&] { delegate->guestDidStop(); });
}

void FakeMachine::failWith(std::exception_ptr error)
{
    notify(MachineState::error);
    if (auto delegate = delegate_.lock())
        elsewhere([&] { delegate->didStopWithError(error); });
}

platform::MachineFactory FakeMachines::factory()
{
    // The factory captures this object, which must outlive it and stay in place. The caller owns
    // the machines; made holds plain pointers, valid only while their owners keep them. CIDs count
    // up from 3, so the second machine gets 4.
    return [this](const platform::MachineConfiguration& configuration)
               -> std::unique_ptr<platform::Machine> {
        auto machine =
            std::make_unique<FakeMachine>(configuration, vhostVsockPresent, nextGuestCID++);
        made.push_back(machine.get());
        return machine;
    };
}

} // namespace halcyon::test
