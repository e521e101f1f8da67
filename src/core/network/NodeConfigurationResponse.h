#pragma once

#include "core/common/Json.h"
#include "core/network/NodeConfiguration.h"

#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// The node service's reply: "ok" (required boolean), and "node", "code", "message", each of
// which may be absent or null. Reading does not validate the node.
struct NodeConfigurationResponse {
    bool ok = false;
    std::optional<NodeConfiguration> node;
    std::optional<std::string> code;
    std::optional<std::string> message;

    // Throws json::DecodingError when "ok" is missing or not a boolean, or a present member has
    // the wrong shape (a "node" that is not a readable node included).
    static NodeConfigurationResponse fromJson(const json::Json& value);
    // Also throws the JSON parser's error for text that is not JSON.
    static NodeConfigurationResponse fromJsonText(std::string_view text);
};

} // namespace halcyon
