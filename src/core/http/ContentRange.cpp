/*
 * Reads the first byte position from a Content-Range value, or gives nullopt when there is none.
 */
#include "core/http/ContentRange.h"

#include <charconv>

namespace halcyon {

std::optional<std::int64_t> contentRangeStart(std::string_view value)
{
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit)
        return std::nullopt;
    value.remove_prefix(unit.size());
    if (value.empty() || value.front() == '-')
        return std::nullopt; // a byte position is never negative
    std::int64_t first = 0;
    const char* end = value.data() + value.size();
    const auto [next, error] = std::from_chars(value.data(), end, first);
    if (error != std::errc() || next == end || *next != '-')
        return std::nullopt;
    return first;
}

} // namespace halcyon
