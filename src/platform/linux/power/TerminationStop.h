#pragma once

#include "platform/posix/StoppableThread.h"

#include <atomic>
#include <stop_token>

namespace halcyon::platform {

// For the parts of the application that run without an event loop (the self-checks): SIGTERM,
// SIGINT and SIGHUP request a stop of what runs instead of ending the process in the middle of
// it, so a download keeps its bytes and an import clears its folder away. Make it before any
// other thread: the signals are blocked in the making thread, which threads made later inherit,
// and taken from a signalfd by a thread of its own. One instance per process.
class TerminationStop final {
public:
    TerminationStop();
    // Unblocks the signals again; one that arrived is handled as the process's default would,
    // so whoever sent it sees the process end by it.
    ~TerminationStop();
    TerminationStop(const TerminationStop&) = delete;
    TerminationStop& operator=(const TerminationStop&) = delete;

    std::stop_token token() const { return stop_.get_token(); }
    // The signal that requested the stop, or 0.
    int received() const { return received_.load(); }

private:
    std::stop_source stop_;
    std::atomic<int> received_ = 0;
    UniqueFd signals_;
    StoppableThread thread_;
};

} // namespace halcyon::platform
