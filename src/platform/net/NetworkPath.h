#pragma once

#include <string>
#include <vector>

namespace halcyon::platform {

struct NetworkInterface {
    std::string name;
    std::string type; // "wifi", "wiredEthernet" or "other"

    bool operator==(const NetworkInterface&) const = default;
};

// The host's network path as the path monitor sees it.
struct NetworkPath {
    // A default route leaves through an interface that is up.
    bool satisfied = false;
    // Usable interfaces, most preferred first.
    std::vector<NetworkInterface> interfaces;
    // Default-route gateways as text ("10.0.0.1", "fe80::1%eth0"), in the order found.
    std::vector<std::string> gateways;

    bool operator==(const NetworkPath&) const = default;

    // "name/type,..." in interface order, "|", then the gateways sorted and joined with ",".
    // Interfaces keep their order (a new preferred interface is a new network); gateways do not.
    std::string signature() const;
};

} // namespace halcyon::platform
