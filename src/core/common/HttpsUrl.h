#pragma once

#include <cstddef>
#include <string_view>

namespace halcyon {

// Whether text is an absolute URL with the scheme exactly "https" and a non-empty host. Text
// that is not a well-formed URL (spaces, characters outside the URL alphabet, a bad port) fails.
bool isHttpsUrlWithHost(std::string_view text);

// The number of Unicode characters (code points) in UTF-8 text.
std::size_t characterCount(std::string_view utf8);

} // namespace halcyon
