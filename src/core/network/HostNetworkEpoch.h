#pragma once

#include "core/common/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halcyon {

// Counts changes of the host's network, so the guest can tell it has moved to another network
// and rebuild its tunnel. Losing the network and getting the same one back is no change.
class HostNetworkEpoch {
public:
    std::int64_t value() const { return value_; }

    // Records a path; answers whether it counts as a change. An unusable path changes nothing;
    // the first usable path is only remembered.
    bool observe(bool satisfied, const std::string& signature);

    // object with "host_network" set to the decimal text of value() once value() is at least 1.
    json::Json stamp(json::Json object) const;

private:
    std::int64_t value_ = 0;
    std::optional<std::string> last_;
};

} // namespace halcyon
