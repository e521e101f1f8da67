#pragma once

#include "platform/linux/vm/QemuInstallation.h"
#include "platform/linux/vmruntime/QemuRunFolder.h"
#include "platform/linux/vmruntime/QmpConnection.h"
#include "platform/posix/StoppableThread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halcyon::platform {

struct KeeperArguments;
struct MachineConfiguration;
class MachineProcess;
class QmpListener;
struct QemuLaunch;

// The emulator side of a machine's runs. run() takes one emulator process from launch to exit on
// the machine's thread: it makes the run's private folder, starts the run's keeper
// (kelda-vm-keeper), which starts the guest's network and the emulator as its children, waits for
// the emulator's monitor, brings the paused guest up (capabilities, then "cont") and serves the
// monitor until the keeper ends, which it does once the emulator has ended. The keeper outlives
// this process: when this process ends with the emulator still running, the keeper shuts the
// guest down on its own. Any other thread may ask the run to stop, queue monitor commands, and
// read the process and folder of the current or last run.
class QemuRun {
public:
    struct Handlers {
        // The guest runs: the emulator took "cont".
        std::function<void()> running;
        // A monitor event, on the machine's thread.
        QmpConnection::EventHandler event;
        // The network of a card ended while the emulator runs (the guest lost it), on the
        // machine's thread.
        std::function<void(std::size_t card)> networkEnded;
    };

    // keeperGrace: the guest's time to power off when this process has gone.
    QemuRun(const MachineConfiguration& configuration, QemuInstallation installation,
            std::chrono::milliseconds startTimeout, std::chrono::milliseconds keeperGrace,
            Handlers handlers);
    // Removes the last run's folder.
    ~QemuRun();
    QemuRun(const QemuRun&) = delete;
    QemuRun& operator=(const QemuRun&) = delete;

    // One emulator process, with guestCID on its socket device (none: no device), from launch to
    // exit; its wait status (which the keeper passes on). Throws what the launch failed with:
    // nothing runs then.
    int run(const StoppableThread::Waiter& waiter, std::optional<std::uint32_t> guestCID);

    // Forgets a stop asked of an earlier run; before each start.
    void reset();
    // With the monitor up, sends "quit" and kills the process if it has not ended after grace;
    // before, there is nothing to ask: the process is killed at once (or as soon as it starts).
    // The machine's thread must be woken to act on it.
    void stop(std::chrono::milliseconds grace);
    // Ends the process at once (or as soon as it starts) and the run with it.
    void kill();
    // Queues a monitor command for the machine's thread to send (wake it); false when the
    // monitor is not up.
    bool post(std::string command);
    // The emulator's process while it runs.
    std::optional<pid_t> processIdentifier() const;
    // The folder of the current or last run; empty before the first.
    QemuRunFolder folder() const;

private:
    void launch(std::optional<std::uint32_t> guestCID, std::optional<QmpListener>& listener,
                std::optional<MachineProcess>& keeper, UniqueFd& link);
    // A new run folder in place of the last run's, which is removed.
    QemuRunFolder replaceFolder();
    KeeperArguments keeperArguments(const QemuRunFolder& folder) const;
    QemuLaunch emulatorLaunch(const KeeperArguments& arguments, const QemuRunFolder& folder,
                              std::optional<std::uint32_t> guestCID) const;
    // Keeps a descriptor of the started keeper for stops from other threads; ends it when a
    // stop came meanwhile.
    void holdKeeper(const MachineProcess& keeper);
    // Opens the files the emulator writes for it, counting them in arguments and naming their
    // descriptors in launch.
    std::vector<UniqueFd> openWorkspaceFiles(KeeperArguments& arguments, QemuLaunch& launch) const;
    UniqueFd waitForMonitor(const StoppableThread::Waiter& waiter, const QmpListener& listener,
                            int pidfd, int& unread);
    std::shared_ptr<QmpConnection> connect(UniqueFd connection);
    void serve(const StoppableThread::Waiter& waiter, int pidfd, int& unread,
               QmpConnection& monitor);
    void sendQueuedCommands(QmpConnection& monitor);
    // Takes the keeper's next message on the link unread: the emulator's process first, then
    // the network notices; once the keeper has nothing more to say the link is not to be read
    // again (-1).
    void receiveEmulator(int& unread);
    // Waits until the emulator the keeper reported has ended too, and forgets the run's
    // processes.
    void forgetProcesses();
    void killProcess();
    // Ends the emulator at once: through its process descriptor once the keeper has sent it,
    // before that by ending the keeper, whose children die with it. mutex_ held.
    void killLocked();

    const MachineConfiguration& configuration_;
    const QemuInstallation installation_;
    const std::chrono::milliseconds startTimeout_;
    const std::chrono::milliseconds keeperGrace_;
    const Handlers handlers_;
    // Whether the current run's keeper has sent its emulator; the machine's thread only.
    bool emulatorReceived_ = false;
    // This object's copies of the configuration's held descriptors, passed to every keeper.
    std::vector<UniqueFd> held_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> killDeadline_;
    std::vector<std::string> commands_;
    // The current run's keeper, held until the run has forgotten it.
    UniqueFd keeperPidfd_;
    pid_t emulatorPid_ = -1;
    UniqueFd emulatorPidfd_;
    std::shared_ptr<QmpConnection> monitor_;
    QemuRunFolder folder_;
};

} // namespace halcyon::platform
