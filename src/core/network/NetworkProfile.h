#pragma once

#include "core/common/Json.h"
#include "core/network/ExitNode.h"
#include "core/network/NetworkEnums.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halcyon {

// How the guest's traffic leaves the host: directly, or through a chain of one or two exit
// nodes. JSON members are the field names, all required.
struct NetworkProfile {
    std::int64_t schemaVersion = 1;
    std::string revision;
    NetworkMode mode = NetworkMode::direct;
    std::vector<ExitNode> hops;
    NetworkFailurePolicy failurePolicy = NetworkFailurePolicy::block;

    bool operator==(const NetworkProfile&) const = default;

    // Throws SettingsError with the message of the first rule the profile breaks.
    void validate() const;

    json::OrderedJson toJson() const;
    std::string toJsonText() const;
    // Throws json::DecodingError for a missing or mistyped member or an unknown text value.
    static NetworkProfile fromJson(const json::Json& value);
    // Also throws the JSON parser's error for text that is not JSON.
    static NetworkProfile fromJsonText(std::string_view text);
};

} // namespace halcyon
