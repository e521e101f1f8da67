#include "Commands.h"

#include <iostream>

namespace halcyon::tools {

int signCommand(const std::vector<std::string>&)
{
    std::cerr << "kelda-template sign: not available in this build\n";
    return 1;
}

} // namespace halcyon::tools
