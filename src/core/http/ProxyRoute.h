#pragma once

#include "core/http/ProxyLookup.h"

#include <exception>
#include <optional>
#include <stop_token>
#include <string>

namespace halcyon {

// The one proxy rule of every HTTP client here: a request goes through the proxy the host's
// settings name for its URL (directly when they name none, or when there is no lookup at all)
// and is repeated once with no proxy only when that attempt failed before it can have reached
// the server while a proxy applies to the URL. A request that may have reached the server is
// never sent twice.
class ProxyRoute {
public:
    // systemProxy: the host's proxy resolver, may be empty. usesProxy: whether a proxy applies to
    // a URL; by default, whether systemProxy names one.
    explicit ProxyRoute(ProxyLookup systemProxy, ProxyTest usesProxy = {});

    // The proxy of the first attempt at url; nullopt: a direct connection. May block (see
    // ProxyLookup).
    std::optional<std::string> proxyFor(const std::string& url) const;

    // Whether the attempt at url that failed with error is repeated once with no proxy: it was
    // not sent (sent: the request may have reached the server), the failure is one from before
    // connecting (neverConnected), no stop was requested and a proxy applies to url.
    bool fallsBackToDirect(const std::string& url, const std::exception_ptr& error, bool sent,
                           const std::stop_token& stop) const;

private:
    ProxyLookup systemProxy_;
    ProxyTest usesProxy_;
};

} // namespace halcyon
