#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halcyon {

// A "Content-Range: bytes A-B/N" value: the bytes first..last of a file of completeLength bytes
// (nullopt for "*": the server does not say).
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> completeLength;

    bool operator==(const ContentRange&) const = default;
};

// The range a value names, if it is a well-formed satisfied range (first <= last, and last below
// the complete length when one is given).
std::optional<ContentRange> parseContentRange(std::string_view value);

// The first byte position of a "Content-Range: bytes A-B/N" value, if it names one.
std::optional<std::int64_t> contentRangeStart(std::string_view value);

} // namespace halcyon
