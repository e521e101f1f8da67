#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halcyon::SignedEnvelope {

// A feed document is a JSON object {"payload": base64url, "sig": base64url} where sig is the
// Ed25519 signature over exactly the decoded payload bytes.

// The payload bytes when body is such an envelope and the signature checks out under the
// base64url public key; nothing otherwise (unreadable JSON, a missing member, undecodable
// base64url, a key that is not 32 bytes, a wrong signature).
std::optional<std::string> open(std::string_view body, std::string_view publicKey);

// The payload of a signed feed document. Any envelope or signature failure throws
// ServiceError(what + "签名无效，已忽略。"); what names the feed ("更新信息", "模板信息").
std::string verifiedPayload(std::string_view feed, std::string_view key, std::string_view what);

// The envelope of payload signed with the raw 32-byte private key, members unpadded.
std::string seal(std::string_view payload, std::string_view privateKey);

} // namespace halcyon::SignedEnvelope
