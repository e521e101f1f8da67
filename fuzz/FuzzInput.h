#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halcyon::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A well-formed key (base64url of 32 bytes) for the harnesses of signed documents.
inline constexpr std::string_view publicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";

} // namespace halcyon::fuzz
