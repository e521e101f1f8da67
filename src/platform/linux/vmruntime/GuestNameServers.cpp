/*
 * Picks name servers for the guest from two resolver files. Both go through the same reader, which
 * separates loopback addresses from the rest; the upstream file is read only when the first names
 * loopback servers alone.
 */
#include "platform/linux/vmruntime/GuestNameServers.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>

namespace halcyon::platform {
namespace {

struct NameServers {
    std::vector<std::string> reachable; // usable from the guest
    bool local = false;                 // some on the host's loopback
};

bool onLoopback(const std::string& address)
{
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    // An IPv6 server may carry a zone ("fe80::1%eth0"); the loopback has none.
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

NameServers read(const std::filesystem::path& resolvConf)
{
    NameServers servers;
    std::ifstream file(resolvConf);
    std::string line;
    // A file that cannot be opened gives no lines, and so no servers.
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (!(words >> keyword >> address) || keyword != "nameserver")
            continue;
        if (onLoopback(address))
            servers.local = true;
        else
            servers.reachable.push_back(address);
    }
    return servers;
}

} // namespace

std::vector<std::string> guestNameServers(const std::filesystem::path& resolvConf,
                                          const std::filesystem::path& upstreamResolvConf)
{
    const NameServers host = read(resolvConf);
    // One reachable server beside a local one is enough to return none here, as is a file without
    // any servers.
    if (!host.local || !host.reachable.empty())
        return {};
    return read(upstreamResolvConf).reachable;
}

} // namespace halcyon::platform
