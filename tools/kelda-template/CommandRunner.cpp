/*
 * Wraps a command body in one try block: its return value passes through unchanged, and the
 * catch-all also takes exceptions not derived from std::exception.
 */
#include "CommandRunner.h"

#include "ToolError.h"
#include "core/common/ErrorDescription.h"

#include <iostream>

namespace halcyon::tools {

int runCommand(const char* usage, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const UsageError& error) {
        std::cerr << error.message() << "\nusage: " << usage << '\n';
        return 2;
    } catch (...) {
        std::cerr << describeError(std::current_exception()) << '\n';
        return 1;
    }
}

} // namespace halcyon::tools
