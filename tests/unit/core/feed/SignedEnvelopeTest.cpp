/*
 * Checks that a signed envelope, a JSON object with a base64url payload and sig, gives up its
 * payload only if the signature fits the public key. The fixture's signer makes the good
 * envelopes; most broken ones are put together by hand around a signature from the same key, so
 * that a single part is wrong.
 */
#include "core/feed/SignedEnvelope.h"

#include "../update/FeedSigning.h"
#include "core/common/Base64.h"
#include "core/common/Ed25519.h"
#include "core/common/Errors.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

class SignedEnvelopeTest : public ::testing::Test {
protected:
    test::FeedSigner signer;
};

} // namespace

TEST_F(SignedEnvelopeTest, VerifiesPaddedAndUnpaddedEnvelopes)
{
    const std::string payload = R"({"platform":"linux-arm64","version":"1.4.0"})";
    for (const bool padded : {false, true}) {
        EXPECT_EQ(SignedEnvelope::verifiedPayload(signer.envelope(payload, padded),
                                                  signer.publicKey, "更新信息"),
                  payload);
    }
    // The key may carry padding too.
    EXPECT_EQ(SignedEnvelope::open(signer.envelope(payload), signer.publicKey + "="), payload);
}

TEST_F(SignedEnvelopeTest, RefusesEveryBrokenEnvelopeWithTheSignatureMessage)
{
    const std::string payload = R"({"platform":"macos-arm64"})";
    const test::FeedSigner other;
    std::string changed = payload;
    changed[3] = 'P'; // still valid JSON
    // The signature covers the payload's raw bytes, not their base64url text, and fits only the
    // unchanged payload.
    const std::string goodSig = encodeBase64Url(ed25519::sign(signer.keys.privateKey, payload));
    const std::string cases[] = {
        // the payload changed after signing
        R"({"payload":")" + encodeBase64Url(changed) + R"(","sig":")" + goodSig + "\"}",
        other.envelope(payload), // signed with another key
        "not json",
        "[]",
        R"({"payload":")" + encodeBase64Url(payload) + "\"}",
        R"({"sig":")" + goodSig + "\"}",
        R"({"payload":")" + encodeBase64Url(payload) + R"(","sig":42})",
        R"({"payload":"%%%","sig":")" + goodSig + "\"}",
        R"({"payload":")" + encodeBase64Url(payload) + R"(","sig":"AAAA"})",
    };
    for (const std::string& feed : cases) {
        SCOPED_TRACE(feed);
        try {
            SignedEnvelope::verifiedPayload(feed, signer.publicKey, "更新信息");
            ADD_FAILURE() << "accepted";
        } catch (const ServiceError& error) {
            // Whatever is wrong, the message is the same; it opens with the subject passed as the
            // last argument.
            EXPECT_EQ(error.message(), "更新信息签名无效，已忽略。");
        }
    }
    // The envelope is good here, so only the key can cause the refusal. The second key decodes
    // cleanly but has 31 bytes where Ed25519 needs 32.
    for (const std::string& key : {std::string("short"), encodeBase64Url(std::string(31, 'k')),
                                   std::string("not base64url!")}) {
        EXPECT_THROW(SignedEnvelope::verifiedPayload(signer.envelope(payload), key, "模板信息"),
                     ServiceError);
    }
}

} // namespace halcyon
