#include "platform/linux/LinuxProxyResolver.h"

#include "platform/ProxyResolver.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace halcyon::platform {
namespace {

// libproxy reads the proxy variables on every lookup. Tests here run one at a time on the main
// thread with no other thread reading the environment; each starts with none of them set.
class ProxyEnvironment : public test::ScopedEnvironment {
public:
    ProxyEnvironment()
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "all_proxy"})
            unset(name);
    }
};

TEST(LinuxProxyResolver, FollowsTheProxyVariables)
{
    ProxyEnvironment environment;
    LinuxProxyResolver resolver;
    EXPECT_EQ(resolver.proxyFor("https://downloads.example.com/a"), std::nullopt);
    EXPECT_FALSE(resolver.systemProxyApplies("https://downloads.example.com/a"));

    environment.set("https_proxy", "http://127.0.0.1:3128");
    environment.set("no_proxy", "internal.example.com");
    EXPECT_EQ(resolver.proxyFor("https://downloads.example.com/a"), "http://127.0.0.1:3128");
    EXPECT_TRUE(resolver.systemProxyApplies("https://downloads.example.com/a"));
    EXPECT_EQ(resolver.proxyFor("https://internal.example.com/a"), std::nullopt);

    const ProxyLookup lookup = proxyLookup(std::make_shared<LinuxProxyResolver>());
    EXPECT_EQ(lookup("https://downloads.example.com/a"), "http://127.0.0.1:3128");
}

} // namespace
} // namespace halcyon::platform
