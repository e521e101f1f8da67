#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halcyon::platform {

// The name servers to give the guest in place of the host's own list, or none to let the
// guest's network take /etc/resolv.conf as it is. A host whose resolv.conf names only local
// resolvers (such as a caching stub on 127.0.0.53) cannot lend them to a guest that has no way
// to the host's loopback; the upstream servers the stub uses (its own resolv.conf) go instead.
std::vector<std::string> guestNameServers(
    const std::filesystem::path& resolvConf = "/etc/resolv.conf",
    const std::filesystem::path& upstreamResolvConf = "/run/systemd/resolve/resolv.conf");

} // namespace halcyon::platform
