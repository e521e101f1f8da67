#pragma once

#include "core/common/FileSystem.h"
#include "platform/linux/vmruntime/KeeperArguments.h"

#include <chrono>
#include <iosfwd>
#include <optional>

namespace halcyon {
namespace platform {
class ConsoleLog;
class QemuRunFolder;
class QmpConnection;
} // namespace platform

// One VM run, kept alive apart from the application: starts the guest's network and the emulator
// as its children, with a monitor of its own on the emulator, and waits for the emulator to end.
// While the application lives it only waits. When the application has gone without stopping the
// emulator (its end of the link closed: it ended, crashed or lost its display), the keeper
// presses the guest's power button, gives the guest the grace to power off, then ends the
// emulator hard, and removes the run's folder.
class VMKeeper {
public:
    // link: the keeper's end of the KeeperLink; terminations: a signalfd for SIGTERM; notes: where
    // what the keeper does is written.
    VMKeeper(platform::KeeperArguments arguments, int link, int terminations, std::ostream& notes);

    // Runs the emulator to its end; its wait status. Throws when the network or the emulator
    // cannot be started; nothing of the run is left running then.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    struct Started;
    struct Watch;

    // Starts the guest's networks and the emulator, with the console and the keeper's monitor.
    Started start(const platform::QemuRunFolder& folder);
    // Waits for the next event of the run and answers it; true once the emulator has ended.
    bool waitOnce(Started& started, platform::QmpConnection& monitor, platform::ConsoleLog& console,
                  Watch& watch);
    // Reads a SIGTERM; whether the guest is the keeper's to shut down now.
    bool terminationAsksForTheGuest();
    // The application has gone: the guest's power button, or at once the hard stop when its
    // monitor is not up.
    void shutDownGuest(platform::QmpConnection& monitor, bool monitorUp);
    void applicationGone();
    // The card's network process ended with status while the emulator runs.
    void networkEnded(std::size_t card, int status);

    platform::KeeperArguments arguments_;
    int link_;
    int terminations_;
    std::ostream& notes_;
    bool applicationGone_ = false;
    std::optional<Clock::time_point> killAt_;
};

} // namespace halcyon
