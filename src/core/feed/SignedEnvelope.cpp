/*
 * Wraps a payload with its Ed25519 signature and unwraps it again. open returns the payload only
 * once the signature has verified, verifiedPayload turns its empty result into one error whatever
 * the reason, and seal builds the matching envelope.
 */
#include "core/feed/SignedEnvelope.h"

#include "core/common/Base64.h"
#include "core/common/Ed25519.h"
#include "core/common/Errors.h"

#include <nlohmann/json.hpp>

namespace halcyon::SignedEnvelope {

std::optional<std::string> open(std::string_view body, std::string_view publicKey)
{
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next test.
    const auto envelope = nlohmann::json::parse(body, nullptr, false);
    if (!envelope.is_object())
        return std::nullopt;
    const auto payloadText = envelope.find("payload");
    const auto signatureText = envelope.find("sig");
    if (payloadText == envelope.end() || !payloadText->is_string() ||
        signatureText == envelope.end() || !signatureText->is_string())
        return std::nullopt;
    // get_ref throws on a value of another type, so the is_string checks must come first.
    auto payload = decodeBase64Url(payloadText->get_ref<const std::string&>());
    const auto signature = decodeBase64Url(signatureText->get_ref<const std::string&>());
    const auto key = decodeBase64Url(publicKey);
    if (!payload || !signature || !key || key->size() != ed25519::publicKeyBytes)
        return std::nullopt;
    if (!ed25519::verify(*key, *payload, *signature))
        return std::nullopt;
    return payload;
}

std::string verifiedPayload(std::string_view feed, std::string_view key, std::string_view what)
{
    auto payload = open(feed, key);
    if (!payload)
        throw ServiceError(std::string(what) + "签名无效，已忽略。");
    return std::move(*payload);
}

std::string seal(std::string_view payload, std::string_view privateKey)
{
    // The signature covers the raw payload, not its base64url text, because open verifies the
    // decoded bytes.
    const nlohmann::ordered_json envelope = {
        {"payload", encodeBase64Url(payload)},
        {"sig", encodeBase64Url(ed25519::sign(privateKey, payload))},
    };
    return envelope.dump();
}

} // namespace halcyon::SignedEnvelope
