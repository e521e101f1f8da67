#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halcyon::platform {

// One emulator process: its input is empty, its output goes to a log file, it dies with the
// thread that started it, and it does not see the session's SIGTERM and SIGHUP. Its process
// descriptor becomes readable when it ends; reap() collects it.
class QemuProcess {
public:
    // Starts arguments[0] with arguments. Throws the system's error when the log cannot be
    // opened or the process cannot be started or watched; nothing is left running then.
    static QemuProcess spawn(const std::vector<std::string>& arguments,
                             const std::filesystem::path& log);

    pid_t id() const { return pid_; }
    // Readable once the process has ended.
    int descriptor() const { return pidfd_.get(); }
    // Waits for the process to end and collects it; its wait status.
    int reap();

private:
    QemuProcess(pid_t pid, UniqueFd pidfd)
        : pid_(pid)
        , pidfd_(std::move(pidfd))
    {}

    pid_t pid_;
    UniqueFd pidfd_;
};

} // namespace halcyon::platform
