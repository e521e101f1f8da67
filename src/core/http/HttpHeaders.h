#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halcyon {

// Header fields in the order sent or received; names compare case-insensitively.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first field called name, if any.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

} // namespace halcyon
