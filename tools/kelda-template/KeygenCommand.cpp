#include "Commands.h"

#include <iostream>

namespace halcyon::tools {

int keygenCommand(const std::vector<std::string>&)
{
    std::cerr << "kelda-template keygen: not available in this build\n";
    return 1;
}

} // namespace halcyon::tools
