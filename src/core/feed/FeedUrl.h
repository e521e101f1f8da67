#pragma once

#include <string>
#include <string_view>

namespace halcyon {

// Where a channel's signed feed document is, for the template and the update feed alike: base (a
// deployment's template or update base URL, its path ending in "/") + platform + "/" + "test" or
// "stable" + ".json". Only the channel word exactly "test" selects the test feed; any other word
// the stable one.
std::string feedUrl(std::string_view base, std::string_view platform, std::string_view channel);

} // namespace halcyon
