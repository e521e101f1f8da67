#include "Commands.h"

#include <iostream>

namespace halcyon::tools {

int verifyCommand(const std::vector<std::string>&)
{
    std::cerr << "kelda-template verify: not available in this build\n";
    return 1;
}

} // namespace halcyon::tools
