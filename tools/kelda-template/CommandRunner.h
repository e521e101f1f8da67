#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halcyon::tools {

// Runs body and turns its failure into the tool's exit status: a UsageError prints usage and
// gives 2; any other error prints its user-facing description on standard error and gives 1.
int runCommand(const char* usage, const std::function<int()>& body);

} // namespace halcyon::tools
