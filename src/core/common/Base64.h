#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// Standard base64 ("+", "/", "=" padding, no line breaks). Decoding is strict: the length must
// be a multiple of 4, padding only at the end, and any character outside the alphabet (spaces and
// line breaks included) fails. Non-zero unused low bits are tolerated; callers that need the
// canonical form compare encodeBase64(decodeBase64(x)) with x.
std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

// base64url ("-", "_"). Encoding leaves out the padding. Decoding maps "-" to "+" and "_" to
// "/", pads with "=" to a multiple of 4 and decodes the result as standard base64.
std::string encodeBase64Url(std::string_view bytes);
std::optional<std::string> decodeBase64Url(std::string_view text);

} // namespace halcyon
