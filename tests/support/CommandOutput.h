#pragma once

#include <string>

namespace halcyon::test {

// What a shell command writes to standard output; empty when it cannot be started.
std::string commandOutput(const std::string& command);

// The last line a shell command writes to standard output, without its line end; the build
// scripts print the folder they made there.
std::string lastOutputLine(const std::string& command);

} // namespace halcyon::test
