#pragma once

#include "platform/ProxyResolver.h"

#include <optional>
#include <string>

struct pxProxyFactory_;

namespace halcyon::platform {

// The desktop's proxy settings through libproxy: environment variables (https_proxy,
// http_proxy, no_proxy), the desktop's configuration and proxy auto-configuration.
class LinuxProxyResolver final : public ProxyResolver {
public:
    LinuxProxyResolver();
    ~LinuxProxyResolver() override;
    LinuxProxyResolver(const LinuxProxyResolver&) = delete;
    LinuxProxyResolver& operator=(const LinuxProxyResolver&) = delete;

    std::optional<std::string> proxyFor(const std::string& url) const override;

private:
    pxProxyFactory_* factory_;
};

} // namespace halcyon::platform
