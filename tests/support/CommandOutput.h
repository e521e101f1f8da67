#pragma once

#include <string>

namespace halcyon::test {

// A shell command run to its end: its exit code (-1 when it could not be started or a signal
// ended it) and what it wrote to standard output.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult runShellCommand(const std::string& command);

// What a shell command writes to standard output; empty when it cannot be started.
std::string commandOutput(const std::string& command);

// The last line a shell command writes to standard output, without its line end; the build
// scripts print the folder they made there.
std::string lastOutputLine(const std::string& command);

} // namespace halcyon::test
