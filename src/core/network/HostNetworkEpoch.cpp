/*
 * Compares the signature of each usable path with that of the last usable one and counts the
 * differences.
 */
#include "core/network/HostNetworkEpoch.h"

namespace halcyon {

bool HostNetworkEpoch::observe(bool satisfied, const std::string& signature)
{
    // last_ stays untouched, so A, outage, B still counts once.
    if (!satisfied)
        return false;
    const bool changed = last_.has_value() && *last_ != signature;
    if (changed)
        ++value_;
    last_ = signature;
    return changed;
}

json::Json HostNetworkEpoch::stamp(json::Json object) const
{
    if (value_ < 1)
        return object;
    object["host_network"] = std::to_string(value_);
    return object;
}

} // namespace halcyon
