#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::devservice {

// How the node endpoint answers, set at start or through the control endpoint, so that tests
// and demos can provoke each way the application meets a refusing or broken service.
enum class NodeFault {
    none,         // 200 with a valid node for the guest's key
    refused,      // 403, JSON with "ok" false, a "code" and a "message"
    unauthorized, // 401, as for a wrong token
    serverError,  // 500 with an HTML body
    badGateway,   // 502, JSON with "ok" false and a "message" but no "code"
    redirect,     // 302 to another path
    notJson,      // 200 with a body that is not JSON
    notOk,        // 200, JSON with "ok" false and a "message"
    invalidNode,  // 200 with a node whose DNS list has five entries
    slow,         // the valid node, after 30 s (longer than the client waits)
};

// The names used on the command line and by the control endpoint ("none", "refused",
// "unauthorized", "server-error", "bad-gateway", "redirect", "not-json", "not-ok",
// "invalid-node", "slow").
const std::map<std::string, NodeFault, std::less<>>& nodeFaultNames();
std::optional<NodeFault> nodeFaultNamed(std::string_view name);

struct NodeAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::optional<std::string> location; // for a redirect
    bool delayed = false;                // wait before answering (the slow fault)
};

// The node service: POST "/v1/network" with "Authorization: Bearer TOKEN" and the JSON body
// {"wg_public_key": KEY}. Thread-safe: requests arrive on the server's worker threads.
class NodeEndpoint {
public:
    NodeEndpoint(std::string token, NodeFault fault);

    NodeAnswer answer(std::string_view authorization, std::string_view body) const;

    // Whether authorization carries the token (for the control endpoint).
    bool authorized(std::string_view authorization) const;

    void setFault(NodeFault fault);
    NodeFault fault() const;

private:
    const std::string token_;
    mutable std::mutex mutex_; // guards fault_
    NodeFault fault_;
};

} // namespace halcyon::devservice
