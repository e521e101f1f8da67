#pragma once

#include "core/common/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// The WireGuard exit node handed to the guest: the node's name, region, endpoint and public key,
// the guest's tunnel address, its DNS servers and an optional time zone. JSON members: "name",
// "region", "endpoint", "public_key", "address", "dns" (required strings) and "timezone"
// (optional string, left out when absent).
struct NodeConfiguration {
    std::string name;
    std::string region;
    std::string endpoint;
    std::string publicKey;
    std::string address;
    std::string dns;
    std::optional<std::string> timezone;

    bool operator==(const NodeConfiguration&) const = default;

    // Whether text is a WireGuard public key: canonical standard base64 of 32 bytes, not all
    // zero. So an accepted key is 44 characters ending in one "=".
    static bool validPublicKey(std::string_view text);

    // Throws SettingsError with the message of the first failing test; timezone is not examined.
    void validate() const;

    json::OrderedJson toJson() const;
    std::string toJsonText() const;
    // Throws json::DecodingError for a missing, null or mistyped member.
    static NodeConfiguration fromJson(const json::Json& value);
    // Also throws the JSON parser's error for text that is not JSON.
    static NodeConfiguration fromJsonText(std::string_view text);
};

} // namespace halcyon
