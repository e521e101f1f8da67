#pragma once

#include "core/common/FileSystem.h"
#include "platform/linux/vmruntime/KeeperArguments.h"

#include <chrono>
#include <iosfwd>
#include <optional>

namespace halcyon {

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
