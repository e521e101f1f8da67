#pragma once

#include "core/network/NetworkProfile.h"

#include <future>
#include <stop_token>

namespace halcyon {

// A party that supplies network profiles for the guest.
class NetworkProfileProvider {
public:
    virtual ~NetworkProfileProvider() = default;
    // The profile currently in force for this workspace.
    virtual std::future<NetworkProfile> currentProfile(std::stop_token stop) = 0;
};

} // namespace halcyon
