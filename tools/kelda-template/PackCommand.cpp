#include "Commands.h"

#include <iostream>

namespace halcyon::tools {

int packCommand(const std::vector<std::string>&)
{
    std::cerr << "kelda-template pack: not available in this build\n";
    return 1;
}

} // namespace halcyon::tools
