#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halcyon::base64 {

// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" fill, no line breaks).
std::string encode(std::string_view bytes);

// Decodes standard base64 strictly: the length is a multiple of four, "=" appears only as fill
// at the end, and any other character (spaces and line breaks included) fails. Non-zero unused
// low bits are tolerated here; callers that need the canonical form compare encode(decode(x)).
std::optional<std::string> decode(std::string_view text);

} // namespace halcyon::base64
