/*
 * Writes a resolv.conf and an upstream list for each case and compares what guestNameServers()
 * makes of the two paths. Upstream servers are expected only when resolv.conf names servers and
 * all of them are loopback addresses; one ordinary server beside a stub is enough for an empty
 * result. Loopback entries in the upstream list itself are dropped.
 */
#include "platform/linux/vmruntime/GuestNameServers.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {

TEST(GuestNameServersTest, OnlyAHostWithNothingButLocalResolversLendsTheUpstreamOnes)
{
    const std::string upstream = "nameserver 192.0.2.53\nnameserver 2001:db8::53\n";
    struct Case {
        const char* name;
        // Empty here too means that the file is not written, so the function gets a path to
        // nothing.
        std::string resolvConf;
        std::string upstreamResolvConf; // empty: no such file
        std::vector<std::string> expected;
    } cases[] = {
        {"ordinary servers: the guest's network reads them itself",
         "search example.org\nnameserver 10.1.1.1\n",
         upstream,
         {}},
        {"a local stub",
         "nameserver 127.0.0.53\noptions edns0\n",
         upstream,
         {"192.0.2.53", "2001:db8::53"}},
        {"a local IPv6 stub", "nameserver ::1\n", upstream, {"192.0.2.53", "2001:db8::53"}},
        {"a stub beside an ordinary server",
         "nameserver 127.0.0.1\nnameserver 10.1.1.1\n",
         upstream,
         {}},
        {"a stub without an upstream list", "nameserver 127.0.0.53\n", "", {}},
        {"the upstream list's own stub is left out",
         "nameserver 127.0.0.53\n",
         "nameserver 127.0.0.1\nnameserver 192.0.2.53\n",
         {"192.0.2.53"}},
        {"no resolv.conf", "", upstream, {}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that a case without an upstream list cannot find the one
        // an earlier case wrote.
        TemporaryDirectory folder;
        if (!c.resolvConf.empty())
            writeText(folder / "resolv.conf", c.resolvConf);
        if (!c.upstreamResolvConf.empty())
            writeText(folder / "upstream.conf", c.upstreamResolvConf);
        EXPECT_EQ(platform::guestNameServers(folder / "resolv.conf", folder / "upstream.conf"),
                  c.expected)
            << c.name;
    }
}

} // namespace
} // namespace halcyon::test
