/*
 * Wraps a resolver in a callable that shares its ownership, so the lookup may outlive the caller's
 * pointer.
 */
#include "platform/ProxyResolver.h"

#include <utility>

namespace halcyon::platform {

ProxyLookup proxyLookup(std::shared_ptr<const ProxyResolver> resolver)
{
    return [resolver = std::move(resolver)](const std::string& url) {
        return resolver->proxyFor(url);
    };
}

} // namespace halcyon::platform
