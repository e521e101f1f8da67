// The node service's answer, read and its node validated as the service session does.
#include "core/network/NodeConfigurationResponse.h"
#include "fuzz/FuzzInput.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    try {
        const NodeConfigurationResponse reply =
            NodeConfigurationResponse::fromJsonText(fuzz::text(data, size));
        if (reply.node) {
            reply.node->validate();
            NodeConfigurationResponse::fromJsonText(R"({"ok":true,"node":)" +
                                                    reply.node->toJson().dump() + "}");
        }
    } catch (const std::exception&) {
    }
    return 0;
}
