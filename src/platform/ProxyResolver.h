#pragma once

#include "core/http/ProxyLookup.h"

#include <memory>
#include <optional>
#include <string>

namespace halcyon::platform {

// The host's proxy settings for a URL. Lookups may block (a proxy auto-configuration script is
// fetched and run): call them on worker threads only, never on the main thread.
class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;

    // The proxy URL the settings route url through (the first choice they give), or nullopt
    // when they say to connect directly. An automatic-configuration entry that could not be
    // evaluated is returned as it stands: it counts as a proxy, and using it fails before
    // anything is sent, which sends callers to their proxy-free route.
    virtual std::optional<std::string> proxyFor(const std::string& url) const = 0;

    // Whether the settings route url through a proxy.
    bool systemProxyApplies(const std::string& url) const { return proxyFor(url).has_value(); }
};

// The resolver as the lookup the core's HTTP clients take; it keeps the resolver alive.
ProxyLookup proxyLookup(std::shared_ptr<const ProxyResolver> resolver);

} // namespace halcyon::platform
