/*
 * Reads the node service's JSON reply into a struct; the text entry point only parses and then
 * goes through the same checks.
 */
#include "core/network/NodeConfigurationResponse.h"

namespace halcyon {

NodeConfigurationResponse NodeConfigurationResponse::fromJson(const json::Json& value)
{
    const json::Json& object = json::requireObject(value, "response");
    NodeConfigurationResponse response;
    response.ok = json::requireBool(object, "ok");
    // The end test must come first, because the iterator may be dereferenced only when the key
    // exists.
    if (const auto node = object.find("node"); node != object.end() && !node->is_null())
        response.node = NodeConfiguration::fromJson(*node);
    response.code = json::optionalString(object, "code");
    response.message = json::optionalString(object, "message");
    return response;
}

NodeConfigurationResponse NodeConfigurationResponse::fromJsonText(std::string_view text)
{
    return fromJson(json::parse(text));
}

} // namespace halcyon
