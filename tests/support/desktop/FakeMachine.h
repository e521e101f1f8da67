#pragma once

#include "platform/vm/Machine.h"
#include "platform/vm/MachineConfiguration.h"

#include <map>
#include <mutex>
#include <vector>

namespace halcyon::test {

// A VM that does only what the test tells it. Like the real one, it calls back on another
// thread: every completion, state change and delegate call runs on a short-lived thread. Like
// the real one, it has a socket device from the moment it is made when its configuration has
// one and the host's vhost-vsock probe says yes.
class FakeMachine final : public platform::Machine {
public:
    explicit FakeMachine(platform::MachineConfiguration configuration,
                         const platform::VhostVsockProbe& vhostVsockPresent = {},
                         std::uint32_t guestCID = 3);

    platform::MachineState state() const override;
    void start(Completion completion) override;
    void stop(Completion completion) override;
    void requestStop() override;
    std::unique_ptr<platform::StateObservation> observeState(StateObserver observer) override;
    void setDelegate(std::weak_ptr<platform::MachineDelegate> delegate) override;
    std::vector<platform::SocketDevice> socketDevices() const override { return devices_; }
    std::optional<std::filesystem::path> displaySocket() const override { return {}; }

    // What the test does to it.
    void setState(platform::MachineState state);
    void finishStart(std::exception_ptr error = nullptr);
    void finishStop(std::exception_ptr error = nullptr);
    void guestPowersOff();
    void failWith(std::exception_ptr error);

    const platform::MachineConfiguration configuration;
    int startCalls = 0;
    int stopCalls = 0;
    int requestStopCalls = 0;
    std::exception_ptr requestStopError;
    // The guest obeys a stop request by powering off at once.
    bool obeysRequestStop = false;

private:
    void notify(platform::MachineState state);

    std::vector<platform::SocketDevice> devices_;

    mutable std::mutex mutex_;
    platform::MachineState state_ = platform::MachineState::stopped;
    Completion startCompletion_;
    std::vector<Completion> stopCompletions_;
    std::shared_ptr<std::map<int, StateObserver>> observers_ =
        std::make_shared<std::map<int, StateObserver>>();
    int nextObserver_ = 0;
    std::weak_ptr<platform::MachineDelegate> delegate_;
};

// The factory to hand a controller, keeping every machine it made for the test.
struct FakeMachines {
    platform::MachineFactory factory();
    FakeMachine& last() { return *made.back(); }
    std::vector<FakeMachine*> made;
    // The host's vhost-vsock, as the machines see it: none by default, since a socket device
    // makes the controller open a vsock listener.
    platform::VhostVsockProbe vhostVsockPresent;
    // The guest CID of the next machine; each machine gets the next number.
    std::uint32_t nextGuestCID = 3;
};

} // namespace halcyon::test
