#pragma once

#include "core/common/Json.h"
#include "core/network/NetworkEnums.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyon {

// What the guest reports about the network profile it has applied. "state" and "activeNodeIDs"
// are required; the optional members may be absent or null and are left out when absent.
// "checkedAt" is written as ISO 8601 UTC text with whole seconds ("2026-01-31T08:00:00Z").
struct NetworkStatus {
    NetworkConnectionState state = NetworkConnectionState::direct;
    std::optional<std::string> appliedRevision;
    std::vector<std::string> activeNodeIDs;
    std::optional<std::string> observedExitIP;
    std::optional<std::chrono::sys_seconds> checkedAt;

    bool operator==(const NetworkStatus&) const = default;

    json::OrderedJson toJson() const;
    std::string toJsonText() const;
    // Throws json::DecodingError for a missing or mistyped member, an unknown state or a
    // malformed time.
    static NetworkStatus fromJson(const json::Json& value);
    static NetworkStatus fromJsonText(std::string_view text);
};

} // namespace halcyon
