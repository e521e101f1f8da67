#include "support/CommandOutput.h"

#include <array>
#include <cstdio>

namespace halcyon::test {

std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), got);
    ::pclose(pipe);
    return output;
}

std::string lastOutputLine(const std::string& command)
{
    std::string output = commandOutput(command);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output.substr(output.rfind('\n') + 1);
}

} // namespace halcyon::test
