#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halcyon::platform {

// A process a machine runs beside it (the emulator, the guest's network, their keeper): its
// input is empty, its output goes to a log file, it dies with the thread that started it unless
// it is to outlive it, and it does not see the session's SIGTERM, SIGINT and SIGHUP. Its process
// descriptor becomes readable when it ends; reap() collects it. It is signalled through that
// descriptor only: once reaped, its number may belong to another process.
class MachineProcess {
public:
    enum class Lifetime {
        withThread, // killed when the thread that started it ends
        ownDecision // outlives the thread and the process that started it
    };

    // Starts arguments[0] with arguments; the descriptors in passed become its descriptors 3, 4,
    // ... in that order, and it gets no other. Throws the system's error when the log cannot be
    // opened or the process cannot be started or watched; nothing is left running then.
    static MachineProcess spawn(const std::vector<std::string>& arguments,
                                const std::filesystem::path& log,
                                const std::vector<int>& passed = {},
                                Lifetime lifetime = Lifetime::withThread);

    pid_t id() const { return pid_; }
    // Readable once the process has ended.
    int descriptor() const { return pidfd_.get(); }
    // Waits for the process to end and collects it; its wait status.
    int reap() const;
    // Sends signal to the process; nothing once it has been reaped.
    void signal(int signal) const;

private:
    MachineProcess(pid_t pid, UniqueFd pidfd)
        : pid_(pid)
        , pidfd_(std::move(pidfd))
    {}

    pid_t pid_;
    UniqueFd pidfd_;
};

// Sends signal to the process of a process descriptor: never to another process that took its
// number after it was reaped. A process that has been reaped gets nothing, and needs nothing.
void sendSignal(int processDescriptor, int signal);

// The descriptor number the i-th passed descriptor has in the child.
constexpr int passedDescriptor(std::size_t index)
{
    return 3 + static_cast<int>(index);
}

} // namespace halcyon::platform
