#pragma once

#include "core/workspace/VMState.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halcyon::platform {

struct MachineConfiguration;

using MachineState = VMState;

// Told when the VM stops without being asked to. Called on a thread of the VM layer.
class MachineDelegate {
public:
    virtual ~MachineDelegate() = default;
    // The guest powered itself off.
    virtual void guestDidStop() = 0;
    // The hypervisor ended on its own; error describes why.
    virtual void didStopWithError(std::exception_ptr error) = 0;
    // The guest lost a network card's connection while it runs (its NAT ended); the guest runs
    // on without it until its next start. A VM whose network cannot end never calls it.
    virtual void networkDidEnd() {}
};

// Delivers state changes while it exists; dropping it ends the delivery.
class StateObservation {
public:
    virtual ~StateObservation() = default;
};

// The address the host reaches the guest at on a virtio socket device. Fixed when the VM is
// made; replaced only when a start finds it held by another VM on the host, before the guest
// runs. So whoever checks a peer reads it for every connection. Safe from any thread.
class GuestCID {
public:
    explicit GuestCID(std::uint32_t value)
        : value_(value)
    {}
    std::uint32_t value() const { return value_.load(); }
    void replace(std::uint32_t value) { value_.store(value); }

private:
    std::atomic<std::uint32_t> value_;
};

// A virtio socket device of the VM.
struct SocketDevice {
    std::shared_ptr<const GuestCID> guestCID;
};

// One virtual machine. Operations are called on one thread (the application's main thread) and
// never wait on the VM; completions, state changes and delegate callbacks arrive on other
// threads, state changes in the order they happened.
class Machine {
public:
    // Called once with nothing on success or with the failure.
    using Completion = std::function<void(std::exception_ptr)>;
    using StateObserver = std::function<void(MachineState)>;

    virtual ~Machine() = default;

    virtual MachineState state() const = 0;
    bool canStart() const
    {
        const MachineState now = state();
        return now == MachineState::stopped || now == MachineState::error;
    }
    bool canStop() const { return !canStart(); }
    bool canRequestStop() const { return state() == MachineState::running; }

    virtual void start(Completion completion) = 0;
    // Stops at once, whatever the guest is doing (the power cord).
    virtual void stop(Completion completion) = 0;
    // Asks the guest to power off (the power button). Returns at once, without waiting on the
    // VM; throws when the request cannot be made now (the VM is not running).
    virtual void requestStop() = 0;

    // observer gets each new state, read when it changed.
    virtual std::unique_ptr<StateObservation> observeState(StateObserver observer) = 0;
    // Held weakly: a delegate that is gone is not called.
    virtual void setDelegate(std::weak_ptr<MachineDelegate> delegate) = 0;

    // The VM's vsock devices, known from the moment the VM is made, before it starts (none
    // when the configuration has none or the host has no vhost-vsock).
    virtual std::vector<SocketDevice> socketDevices() const = 0;
    // The display's SPICE socket while the VM runs.
    virtual std::optional<std::filesystem::path> displaySocket() const = 0;
};

// Whether the host can give a VM a vsock device (vhost-vsock); injected so tests can say.
using VhostVsockProbe = std::function<bool()>;

// Makes the VM for a validated configuration.
using MachineFactory = std::function<std::unique_ptr<Machine>(const MachineConfiguration&)>;

} // namespace halcyon::platform
