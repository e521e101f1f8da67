/*
 * Answers node requests with a status, content type and body computed from the bearer token, the
 * guest's key and the fault in force. answer checks the token first, then the key, and only then
 * lets the fault choose the reply, so most faults show only to a request that would otherwise
 * succeed. Nodes are derived from the key by hashing, so nothing is stored per guest. The fault is
 * the only state that changes, and it is read and written under the mutex.
 */
#include "kelda-devservice/NodeEndpoint.h"

#include "core/common/Base64.h"
#include "core/common/Json.h"
#include "core/common/Sha256.h"
#include "core/network/NodeConfiguration.h"

#include <openssl/crypto.h>

namespace halcyon::devservice {
namespace {

// An empty code leaves the "code" member out altogether, which is how the bad-gateway answer
// differs from the other JSON refusals.
std::string failure(std::string_view code, std::string_view message)
{
    json::OrderedJson reply = {{"ok", false}};
    if (!code.empty())
        reply["code"] = code;
    reply["message"] = message;
    return reply.dump();
}

// The same key always gets the same tunnel address.
NodeConfiguration nodeFor(std::string_view guestKey)
{
    const Sha256::Digest digest = [&] {
        Sha256 sha;
        sha.update(guestKey);
        return sha.finish();
    }();
    // Hashes a constant, so each guest is given the same 32-byte value as the node's public key,
    // across restarts too.
    const Sha256::Digest nodeKey = [] {
        Sha256 sha;
        sha.update("kelda-devservice exit node");
        return sha.finish();
    }();
    NodeConfiguration node;
    node.name = "本机演示节点";
    node.region = "本机";
    node.endpoint = "127.0.0.1:51820";
    node.publicKey =
        encodeBase64(std::string_view(reinterpret_cast<const char*>(nodeKey.data()), 32));
    // The first digest byte is the third octet, and the second is folded into 2 to 254: 255 % 253
    // is 2, giving 4. The fourth octet is thus never 0, 1 or 255, which keeps guests off the DNS
    // address 10.66.0.1. Two keys may still share an address, as there are only 256 * 253 of them.
    node.address =
        "10.66." + std::to_string(digest[0]) + "." + std::to_string(2 + digest[1] % 253) + "/32";
    node.dns = "10.66.0.1";
    node.timezone = "Asia/Shanghai";
    return node;
}

std::string success(const NodeConfiguration& node)
{
    const json::OrderedJson reply = {{"ok", true}, {"node", node.toJson()}};
    return reply.dump();
}

} // namespace

// std::less<> lets find take a string_view without building a std::string. The map is made on the
// first call and lives until the program ends, so the reference stays valid.
const std::map<std::string, NodeFault, std::less<>>& nodeFaultNames()
{
    static const std::map<std::string, NodeFault, std::less<>> names = {
        {"none", NodeFault::none},
        {"refused", NodeFault::refused},
        {"unauthorized", NodeFault::unauthorized},
        {"server-error", NodeFault::serverError},
        {"bad-gateway", NodeFault::badGateway},
        {"redirect", NodeFault::redirect},
        {"not-json", NodeFault::notJson},
        {"not-ok", NodeFault::notOk},
        {"invalid-node", NodeFault::invalidNode},
        {"slow", NodeFault::slow},
    };
    return names;
}

std::optional<NodeFault> nodeFaultNamed(std::string_view name)
{
    const auto found = nodeFaultNames().find(name);
    if (found == nodeFaultNames().end())
        return std::nullopt;
    return found->second;
}

NodeEndpoint::NodeEndpoint(std::string token, NodeFault fault)
    : token_(std::move(token))
    , fault_(fault)
{}

bool NodeEndpoint::authorized(std::string_view authorization) const
{
    const std::string expected = "Bearer " + token_;
    // The sizes must be compared first, because CRYPTO_memcmp reads expected.size() bytes from
    // both sides. Its time does not depend on where the bytes differ. The match is exact, so
    // "bearer" in lower case is refused.
    return authorization.size() == expected.size() &&
           CRYPTO_memcmp(authorization.data(), expected.data(), expected.size()) == 0;
}

void NodeEndpoint::setFault(NodeFault fault)
{
    const std::lock_guard lock(mutex_);
    fault_ = fault;
}

NodeFault NodeEndpoint::fault() const
{
    const std::lock_guard lock(mutex_);
    return fault_;
}

NodeAnswer NodeEndpoint::answer(std::string_view authorization, std::string_view body) const
{
    // Read once, so that a setFault from another thread cannot change the answer halfway through.
    const NodeFault current = fault();
    if (current == NodeFault::unauthorized || !authorized(authorization))
        return {401, "application/json", failure("unauthorized", "访问令牌无效，请重新登录。"),
                std::nullopt};

    // Stays empty when the body is not JSON, is no object, or has no string under "wg_public_key";
    // all of these end in the 400 below.
    std::string key;
    try {
        const json::Json request = json::parse(body);
        if (request.is_object() && request.contains("wg_public_key") &&
            request["wg_public_key"].is_string())
            key = request["wg_public_key"].get<std::string>();
    } catch (const json::Json::exception&) {
        // An unreadable body is answered like one without a key.
    }
    if (!NodeConfiguration::validPublicKey(key))
        return {400, "application/json", failure("invalid_key", "WireGuard 公钥无效。"),
                std::nullopt};

    switch (current) {
    case NodeFault::refused:
        return {403, "application/json", failure("device_not_enabled", "此设备尚未开通网络服务。"),
                std::nullopt};
    case NodeFault::serverError:
        return {500, "text/html", "<html><body><h1>500 Internal Server Error</h1></body></html>",
                std::nullopt};
    case NodeFault::badGateway:
        return {502, "application/json", failure("", "节点暂时不可用，请稍后再试。"), std::nullopt};
    case NodeFault::redirect:
        return {302, "text/plain", "", "/v1/login"};
    case NodeFault::notJson:
        return {200, "text/plain", "node service is warming up", std::nullopt};
    case NodeFault::notOk:
        return {200, "application/json", failure("no_node", "没有可用的节点。"), std::nullopt};
    case NodeFault::invalidNode: {
        NodeConfiguration node = nodeFor(key);
        node.dns = "10.66.0.1,10.66.0.2,10.66.0.3,10.66.0.4,10.66.0.5";
        return {200, "application/json", success(node), std::nullopt};
    }
    case NodeFault::slow: {
        NodeAnswer answer{200, "application/json", success(nodeFor(key)), std::nullopt};
        // Only marks the answer; the waiting is left to the caller, so no thread sleeps in here.
        answer.delayed = true;
        return answer;
    }
    // unauthorized has already returned above and is listed only to make the switch complete; none
    // goes on to the normal answer.
    case NodeFault::none:
    case NodeFault::unauthorized:
        break;
    }
    return {200, "application/json", success(nodeFor(key)), std::nullopt};
}

} // namespace halcyon::devservice
