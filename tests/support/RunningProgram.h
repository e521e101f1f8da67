#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halcyon::test {

// A program the test keeps running until it ends it (or lets go of the object, which kills it):
// a stand-in for another process the code under test looks at. Started with startProgram, so
// that ThreadSanitizer follows the start, which it cannot with QProcess (see tests/tsan.supp).
class RunningProgram {
public:
    // arguments[0] is the program's path; its standard output goes to out unless that is empty.
    explicit RunningProgram(const std::vector<std::string>& arguments,
                            const std::filesystem::path& out = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // -1 when it could not be started.
    pid_t pid() const { return pid_; }
    // Kills it with SIGKILL and waits for its end.
    void kill();

private:
    pid_t pid_;
};

} // namespace halcyon::test
