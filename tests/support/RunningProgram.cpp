/*
 * Starts a child on construction and ends it at most once, since pid_ becomes -1 after the kill
 * and the wait.
 */
#include "support/RunningProgram.h"

#include "support/ChildProcess.h"

#include <csignal>

namespace halcyon::test {

RunningProgram::RunningProgram(const std::vector<std::string>& arguments,
                               const std::filesystem::path& out)
    : pid_(startProgram(arguments, out))
{}

RunningProgram::~RunningProgram()
{
    kill();
}

void RunningProgram::kill()
{
    // Given 0 or -1, kill(2) would signal a whole group of processes instead of one.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    exitCodeOf(pid_);
    pid_ = -1;
}

} // namespace halcyon::test
