#pragma once

#include "kelda-devservice/NodeEndpoint.h"
#include "kelda-devservice/ServiceData.h"
#include "kelda-devservice/TemplatePublication.h"
#include "kelda-devservice/UpdatePublication.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace halcyon::devservice {

// The service's routes, on HTTPS at 127.0.0.1:
//   GET  /templates/linux-arm64/{stable,test}.json  the signed template feed (404 without a
//                                                   template, or for another platform word)
//   GET  /templates/archive/VERSION/disk.raw.gz     the template archive, with Range requests
//   GET  /updates/PLATFORM/{stable,test}.json       the signed update feed (this build's word)
//   GET  /updates/archive/NAME                      a published update archive
//   POST /v1/network                                the node service (bearer token)
//   PUT  /v1/dev/node-fault                         how the node service answers (bearer token)
// Each request is logged in one line, without its headers (the token never appears).
class DevService {
public:
    struct Settings {
        ServiceData data;
        std::optional<TemplatePublication> templates;
        UpdatePublication update;
        NodeFault nodeFault = NodeFault::none;
        std::function<void(const std::string&)> log; // one line, without line feed
    };

    explicit DevService(Settings settings);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and returns the port. Throws std::runtime_error.
    int bind(int port);
    // "https://127.0.0.1:PORT" once bound.
    std::string origin() const;
    // What points the application at this service, one NAME=value line each:
    // KELDA_SERVICE_BASE_URL, KELDA_TEMPLATE_BASE_URL, KELDA_UPDATE_BASE_URL,
    // KELDA_FEED_PUBLIC_KEY and SSL_CERT_FILE (the CA file).
    std::string deploymentSettings() const;
    // Serves until stop(); returns false if the server could not run.
    bool run();
    // Any thread; run() returns soon after.
    void stop();

private:
    void addRoutes();
    void addTemplateRoutes();
    void addUpdateRoutes();
    void addNodeRoutes();
    // PUT /v1/dev/node-fault: the fault the node endpoint answers with from now on.
    void setNodeFault(const httplib::Request& request, httplib::Response& response);

    Settings settings_;
    NodeEndpoint node_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false}; // ends a delayed node answer early
};

} // namespace halcyon::devservice
