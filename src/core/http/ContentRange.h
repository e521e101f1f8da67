#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halcyon {

// The first byte position of a "Content-Range: bytes A-B/N" value, if it names one.
std::optional<std::int64_t> contentRangeStart(std::string_view value);

} // namespace halcyon
