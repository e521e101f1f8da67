/*
 * Asks libproxy which proxies apply to a URL and reduces its list to one answer. A single factory
 * is created with the object, used by its lookups and freed by the destructor, which is why the
 * class cannot be copied.
 */
#include "platform/linux/LinuxProxyResolver.h"

#include <proxy.h>
#include <stdexcept>

#include <QCoreApplication>
#include <QThread>

namespace halcyon::platform {

LinuxProxyResolver::LinuxProxyResolver()
    : factory_(px_proxy_factory_new())
{
    if (factory_ == nullptr)
        throw std::runtime_error("libproxy: cannot create a proxy factory");
}

LinuxProxyResolver::~LinuxProxyResolver()
{
    px_proxy_factory_free(factory_);
}

std::optional<std::string> LinuxProxyResolver::proxyFor(const std::string& url) const
{
    // A lookup may fetch a proxy auto-configuration file synchronously.
    Q_ASSERT_X(QCoreApplication::instance() == nullptr ||
                   QThread::currentThread() != QCoreApplication::instance()->thread(),
               "LinuxProxyResolver::proxyFor", "called on the main thread");
    char** proxies = px_proxy_factory_get_proxies(factory_, url.c_str());
    if (proxies == nullptr)
        return std::nullopt;
    std::optional<std::string> first;
    if (proxies[0] != nullptr && std::string_view(proxies[0]).rfind("direct://", 0) != 0) {
        first = proxies[0];
        // "socks://" means: SOCKS 5 first.
        if (first->rfind("socks://", 0) == 0)
            first->replace(0, 5, "socks5");
    }
    // first has its own copy of the text by now, so the list can be freed.
    px_proxy_factory_free_proxies(proxies);
    return first;
}

} // namespace halcyon::platform
