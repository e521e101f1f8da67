#pragma once

#include "platform/linux/vm/QemuInstallation.h"
#include "platform/linux/vm/QemuInstallationSource.h"
#include "platform/linux/vm/QemuRun.h"
#include "platform/posix/StoppableThread.h"
#include "platform/vm/Machine.h"
#include "platform/vm/MachineConfiguration.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <sys/types.h>

namespace halcyon::platform {

class MachineStateObservers;

struct QemuOptions {
    // Whether the host has vhost-vsock: a configured socket device is given to the VM only then.
    VhostVsockProbe vhostVsockPresent = platform::vhostVsockPresent;
    // How long `quit` may take before the process is killed.
    std::chrono::milliseconds stopGrace{3000};
    // How long the emulator may take to connect its monitor.
    std::chrono::milliseconds startTimeout{60000};
    // How long the run's keeper gives the guest to power off once the application has gone
    // without stopping it: the application's own grace when the host or the session ends.
    std::chrono::milliseconds keeperGrace{20000};
};

// A VM run by a qemu-system-aarch64 child process, controlled over QMP. Each run keeps its
// files (monitor and display sockets, console and error logs) in a private runtime folder,
// removed with the object. One thread per run waits on the process and talks to the monitor:
// the caller's thread never waits on QEMU. The guest CID of the socket device is chosen when
// the object is made; a start that finds it held by another VM on the host chooses another
// and starts again.
class QemuMachine final : public Machine {
public:
    QemuMachine(MachineConfiguration configuration, QemuInstallation installation,
                QemuOptions options = {});
    ~QemuMachine() override;
    QemuMachine(const QemuMachine&) = delete;
    QemuMachine& operator=(const QemuMachine&) = delete;

    MachineState state() const override;
    void start(Completion completion) override;
    void stop(Completion completion) override;
    void requestStop() override;
    std::unique_ptr<StateObservation> observeState(StateObserver observer) override;
    void setDelegate(std::weak_ptr<MachineDelegate> delegate) override;
    std::vector<SocketDevice> socketDevices() const override;
    std::optional<std::filesystem::path> displaySocket() const override;

    // The guest's serial console of the current or last run.
    std::optional<std::filesystem::path> consoleLog() const;
    // The emulator's process while it runs.
    std::optional<pid_t> processIdentifier() const;

    // How many guest CIDs one start tries before it gives up.
    static constexpr int guestCIDAttempts = 5;

private:
    using Waiter = StoppableThread::Waiter;

    // The run's thread: runs the emulator, again with another guest CID when the one chosen is
    // taken, and reports how the run ended.
    void run(const Waiter& waiter);
    bool guestCIDTaken() const;
    void finish(int exitStatus);
    // Tells the delegate that the guest lost a network.
    void networkEnded();
    void startRunning();
    void handleEvent(const std::string& event, const nlohmann::json& data);
    void setState(MachineState state);
    // Moves from one state to another unless the state has moved on or a stop is under way.
    void changeState(MachineState from, MachineState to);

    const MachineConfiguration configuration_;
    const QemuOptions options_;
    std::shared_ptr<MachineStateObservers> observers_;
    // Set once, in the constructor; null without a socket device.
    std::shared_ptr<GuestCID> guestCID_;
    QemuRun run_;

    mutable std::mutex mutex_;
    MachineState state_ = MachineState::stopped;
    std::weak_ptr<MachineDelegate> delegate_;
    Completion startCompletion_;
    std::vector<Completion> stopCompletions_;
    bool stopRequested_ = false;
    bool guestPoweredOff_ = false;
    // Waits on the process and talks to the monitor, one run at a time.
    StoppableThread thread_;
};

// Machines of one installation.
MachineFactory qemuMachineFactory(QemuInstallation installation, QemuOptions options = {});
// The factory the application uses: each machine gets the source's installation as it is then.
MachineFactory qemuMachineFactory(std::shared_ptr<const QemuInstallationSource> source,
                                  QemuOptions options = {});

} // namespace halcyon::platform
