/*
 * Runs shell commands through popen and collects their standard output, with the two string
 * helpers built on runShellCommand and dropping its exit code.
 */
#include "support/CommandOutput.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace halcyon::test {

CommandResult runShellCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 65536> buffer{};
    // Appending by count keeps zero bytes in the output.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        result.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string commandOutput(const std::string& command)
{
    return runShellCommand(command).output;
}

std::string lastOutputLine(const std::string& command)
{
    std::string output = commandOutput(command);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    // Without a line break rfind gives npos, and adding 1 wraps to 0, so the whole text is
    // returned.
    return output.substr(output.rfind('\n') + 1);
}

} // namespace halcyon::test
