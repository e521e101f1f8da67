/*
 * Turns one request line into the public key it carries, in two stages: text that is not a JSON
 * document leaves as the reader's own error, and a document of the wrong shape as one fixed
 * ServiceError. Other members of the object are ignored.
 */
#include "desktop/bridge/GuestRequest.h"

#include "core/common/Errors.h"
#include "core/common/Json.h"
#include "core/network/NodeConfiguration.h"

namespace halcyon::GuestRequest {
namespace {

constexpr const char* malformedRequest = "客户机请求格式无效。";

// A top-level scalar is not a document: the reader refuses it like any other syntax error.
json::Json parseRequest(std::string_view line)
{
    json::Json value = json::parse(line);
    if (!value.is_object() && !value.is_array())
        throw json::Json::parse_error::create(101, 1, "top-level value is neither object nor array",
                                              nullptr);
    return value;
}

} // namespace

std::string guestKey(std::string_view line)
{
    const json::Json request = parseRequest(line);
    if (!request.is_object())
        throw ServiceError(malformedRequest);
    const auto op = request.find("op");
    const auto key = request.find("wg_public_key");
    // Each iterator is compared with end() and type-checked before it is read, so a missing member
    // or a number as key gives the fixed error, not a JSON type error.
    if (op == request.end() || !op->is_string() || op->get<std::string>() != "node" ||
        key == request.end() || !key->is_string() ||
        !NodeConfiguration::validPublicKey(key->get<std::string>()))
        throw ServiceError(malformedRequest);
    return key->get<std::string>();
}

} // namespace halcyon::GuestRequest
