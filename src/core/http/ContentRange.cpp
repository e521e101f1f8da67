/*
 * Parses Content-Range values by eating a string_view from the front: the helpers take their token
 * off the view when it matches and leave the view untouched when it does not. The parsers then
 * follow the order of the grammar, and the first mismatch gives nullopt, never a half-filled
 * range.
 */
#include "core/http/ContentRange.h"

#include <charconv>

namespace halcyon {
namespace {

// A byte position at the front of value, taken off it; never negative.
std::optional<std::int64_t> takePosition(std::string_view& value)
{
    // std::from_chars accepts a leading minus by itself, so this test is what keeps positions from
    // being negative.
    if (value.empty() || value.front() == '-' || value.front() == '+')
        return std::nullopt;
    std::int64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [next, error] = std::from_chars(value.data(), end, number);
    // Digits too large for 64 bits end here too, as result_out_of_range.
    if (error != std::errc())
        return std::nullopt;
    value.remove_prefix(static_cast<std::size_t>(next - value.data()));
    return number;
}

bool takeChar(std::string_view& value, char c)
{
    if (value.empty() || value.front() != c)
        return false;
    value.remove_prefix(1);
    return true;
}

} // namespace

std::optional<ContentRange> parseContentRange(std::string_view value)
{
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit)
        return std::nullopt;
    value.remove_prefix(unit.size());
    ContentRange range;
    const auto first = takePosition(value);
    if (!first || !takeChar(value, '-'))
        return std::nullopt;
    const auto last = takePosition(value);
    if (!last || !takeChar(value, '/') || *last < *first)
        return std::nullopt;
    range.first = *first;
    range.last = *last;
    if (value == "*")
        return range;
    const auto length = takePosition(value);
    // Positions count from zero: "0-99/100" passes, "0-100/100" does not. Text left after the
    // length is refused.
    if (!length || !value.empty() || *last >= *length)
        return std::nullopt;
    range.completeLength = length;
    return range;
}

// Reads no further than the dash, so "bytes 500-" gives 500 here but nullopt from
// parseContentRange.
std::optional<std::int64_t> contentRangeStart(std::string_view value)
{
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit)
        return std::nullopt;
    value.remove_prefix(unit.size());
    const auto first = takePosition(value);
    if (!first || !takeChar(value, '-'))
        return std::nullopt;
    return first;
}

} // namespace halcyon
