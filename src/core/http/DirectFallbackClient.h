#pragma once

#include "core/http/HttpError.h"
#include "core/http/HttpRequest.h"
#include "core/http/HttpResponse.h"
#include "core/http/HttpSessionConfiguration.h"
#include "core/http/ProxyLookup.h"
#include "core/http/ProxyRoute.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <stop_token>

namespace halcyon {

// Sends each request by the proxy rule of ProxyRoute: through the proxy the host's settings name
// for its URL and, only when that attempt failed before the request can have reached the server
// while a proxy applies to the URL, once more with no proxy at all.
//
// Synchronous and safe to call from many threads at once; every call runs on its caller's
// thread, so callers keep it off the UI thread.
class DirectFallbackClient {
public:
    // configuration: timeouts, cache policy and redirect handling of both routes (a session
    // that refuses redirects gives the 3xx response itself). systemProxy: the host's proxy
    // resolver, used by the proxied route. usesProxy: decides whether a failed request is
    // repeated directly; by default, whether systemProxy names a proxy for the URL.
    DirectFallbackClient(HttpSessionConfiguration configuration, ProxyLookup systemProxy,
                         ProxyTest usesProxy = {});

    // The response, whatever its status; throws the proxied attempt's HttpError, or after a
    // fallback the direct attempt's, or CancellationError when stop was requested during an
    // attempt. A body longer than the request's or session's maximumBodyBytes ends the
    // transfer and gives a response with status 0 and no body.
    HttpResponse data(const HttpRequest& request, const std::stop_token& stop = {});

    // Requests repeated on the direct route since the client was made.
    std::int64_t fallbacks() const noexcept { return fallbacks_.load(); }

    const HttpSessionConfiguration& configuration() const noexcept { return configuration_; }

    // Whether error is one of the failures before a request can have reached the server.
    static bool neverConnected(const std::exception& error)
    {
        return halcyon::neverConnected(error);
    }

private:
    HttpSessionConfiguration configuration_;
    ProxyRoute route_;
    std::atomic<std::int64_t> fallbacks_{0};
};

} // namespace halcyon
