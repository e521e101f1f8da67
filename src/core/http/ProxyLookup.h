#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halcyon {

// The proxy the host's settings route a URL through, as a proxy URL ("http://host:port",
// "socks5://host:port", ...), or nullopt for a direct connection. The application supplies the
// platform's resolver; it may block (a proxy auto-configuration script), so it is only called
// on the thread that runs the request.
using ProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

// Whether a proxy applies to a URL; decides whether a request that never connected is repeated
// on the proxy-free route.
using ProxyTest = std::function<bool(const std::string& url)>;

// The rule the host's settings give: a proxy applies when the lookup names one.
inline ProxyTest proxyAppliesBy(ProxyLookup lookup)
{
    return [lookup = std::move(lookup)](const std::string& url) {
        return lookup && lookup(url).has_value();
    };
}

// A lookup that never names a proxy (tools and tests that need no system settings).
inline ProxyLookup noProxy()
{
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

} // namespace halcyon
