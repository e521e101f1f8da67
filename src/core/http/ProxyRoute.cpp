/*
 * Picks the proxy for a first attempt and decides whether a failed one is repeated directly.
 */
#include "core/http/ProxyRoute.h"

#include "core/http/HttpError.h"

#include <utility>

namespace halcyon {

// The default test copies the member, since the parameter is already moved from; systemProxy_ must
// stay declared first.
ProxyRoute::ProxyRoute(ProxyLookup systemProxy, ProxyTest usesProxy)
    : systemProxy_(std::move(systemProxy))
    , usesProxy_(usesProxy ? std::move(usesProxy) : proxyAppliesBy(systemProxy_))
{}

std::optional<std::string> ProxyRoute::proxyFor(const std::string& url) const
{
    return systemProxy_ ? systemProxy_(url) : std::nullopt;
}

bool ProxyRoute::fallsBackToDirect(const std::string& url, const std::exception_ptr& error,
                                   bool sent, const std::stop_token& stop) const
{
    // usesProxy_ comes last because its lookup may block.
    return !stop.stop_requested() && !sent && neverConnected(error) && !url.empty() &&
           usesProxy_(url);
}

} // namespace halcyon
