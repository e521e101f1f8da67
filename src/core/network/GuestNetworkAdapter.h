#pragma once

#include "core/network/NetworkProfile.h"
#include "core/network/NetworkStatus.h"

#include <future>
#include <stop_token>

namespace halcyon {

// A party that applies network profiles inside the guest and reports what is in force.
class GuestNetworkAdapter {
public:
    virtual ~GuestNetworkAdapter() = default;
    // Whether the guest can apply profiles at all; a guest that cannot reports unsupported.
    virtual std::future<NetworkStatus> probe(std::stop_token stop) = 0;
    // Applies profile (validated by the caller) and reports the resulting status.
    virtual std::future<NetworkStatus> apply(const NetworkProfile& profile,
                                             std::stop_token stop) = 0;
    // The status the guest reports now.
    virtual std::future<NetworkStatus> status(std::stop_token stop) = 0;
    // Drops any managed path and returns the guest to a direct connection.
    virtual std::future<NetworkStatus> revertToDirect(std::stop_token stop) = 0;
};

} // namespace halcyon
