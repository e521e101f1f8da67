/*
 * Reduces a network path to text for comparison; satisfied is left out, so it alone changes
 * nothing.
 */
#include "platform/net/NetworkPath.h"

#include <algorithm>

namespace halcyon::platform {

std::string NetworkPath::signature() const
{
    std::string text;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        if (i > 0)
            text += ',';
        text += interfaces[i].name + "/" + interfaces[i].type;
    }
    text += '|';
    std::vector<std::string> sorted = gateways;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0)
            text += ',';
        text += sorted[i];
    }
    return text;
}

} // namespace halcyon::platform
