#pragma once

#include "core/common/Base64.h"
#include "core/common/Ed25519.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halcyon::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A fixed signing key, so that a harness can sign what the fuzzer makes and reach the parser
// behind the signature check.
struct FeedKey {
    ed25519::KeyPair keys = ed25519::generate();
    std::string publicKey = encodeBase64Url(keys.publicKey);

    std::string envelope(std::string_view payload) const
    {
        return R"({"payload":")" + encodeBase64Url(payload) + R"(","sig":")" +
               encodeBase64Url(ed25519::sign(keys.privateKey, payload)) + "\"}";
    }
};

} // namespace halcyon::fuzz
