#pragma once

#include <string>
#include <vector>

namespace halcyon::tools {

// Each command takes the arguments after its name and returns the exit code. Errors are
// written to standard error as their user-facing description, exit 1.
int keygenCommand(const std::vector<std::string>& arguments);
int packCommand(const std::vector<std::string>& arguments);
int signCommand(const std::vector<std::string>& arguments);
int verifyCommand(const std::vector<std::string>& arguments);
int fetchCommand(const std::vector<std::string>& arguments);
int sealCommand(const std::vector<std::string>& arguments);
int publishUpdateCommand(const std::vector<std::string>& arguments);

} // namespace halcyon::tools
