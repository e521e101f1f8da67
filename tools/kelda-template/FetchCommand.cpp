#include "Commands.h"

#include <iostream>

namespace halcyon::tools {

int fetchCommand(const std::vector<std::string>&)
{
    std::cerr << "kelda-template fetch: not available in this build\n";
    return 1;
}

} // namespace halcyon::tools
