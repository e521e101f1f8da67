#pragma once

#include "core/common/Json.h"
#include "core/network/NetworkEnums.h"

#include <cstdint>
#include <string>

namespace halcyon {

// One exit node of a managed network profile. JSON members are the field names, all required.
struct ExitNode {
    std::string id;
    ExitKind kind = ExitKind::vps;
    std::string countryCode;
    TunnelProtocol transport = TunnelProtocol::wireguard;
    std::string host;
    std::int64_t port = 0;
    std::string credentialReference;

    bool operator==(const ExitNode&) const = default;

    // Whether every field has an acceptable form (the rules a profile applies to its hops).
    bool isWellFormed() const;

    json::OrderedJson toJson() const;
    // Throws json::DecodingError for a missing or mistyped member or an unknown text value.
    static ExitNode fromJson(const json::Json& value);
};

} // namespace halcyon
