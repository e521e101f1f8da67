/*
 * Builds a feed address by plain joining: "b/", "linux" and "beta" give "b/linux/stable.json".
 */
#include "core/feed/FeedUrl.h"

namespace halcyon {

std::string feedUrl(std::string_view base, std::string_view platform, std::string_view channel)
{
    const std::string_view word = channel == "test" ? "test" : "stable";
    return std::string(base) + std::string(platform) + "/" + std::string(word) + ".json";
}

} // namespace halcyon
