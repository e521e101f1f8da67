#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// The host and port of an endpoint written as an RFC 3986 authority: a bracketed IP literal, an
// IPv4 address or a registered name, then ":" and a port of 1-65535. User information, a path,
// a query, a fragment (even empty ones) and any character outside the authority syntax make
// parsing fail.
struct EndpointAuthority {
    std::string host; // as written; an IP literal keeps its brackets
    std::uint16_t port = 0;

    static std::optional<EndpointAuthority> parse(std::string_view text);
};

} // namespace halcyon
