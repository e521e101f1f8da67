#pragma once

#include <string>

namespace halcyon::test {

// What a shell command writes to standard output; empty when it cannot be started.
std::string commandOutput(const std::string& command);

} // namespace halcyon::test
