#pragma once

#include "core/common/Base64.h"
#include "core/common/Ed25519.h"

#include <string>
#include <string_view>

namespace halcyon::test {

// A feed signer with a fresh key pair; the public key in the base64url form the feeds use.
struct FeedSigner {
    ed25519::KeyPair keys = ed25519::generate();
    std::string publicKey = encodeBase64Url(keys.publicKey);

    std::string envelope(std::string_view payload, bool padded = false) const
    {
        std::string encoded = encodeBase64Url(payload);
        std::string signature = encodeBase64Url(ed25519::sign(keys.privateKey, payload));
        if (padded) {
            while (encoded.size() % 4 != 0)
                encoded += '=';
            while (signature.size() % 4 != 0)
                signature += '=';
        }
        return R"({"payload":")" + encoded + R"(","sig":")" + signature + "\"}";
    }
};

} // namespace halcyon::test
