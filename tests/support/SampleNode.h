#pragma once

#include "core/network/NodeConfiguration.h"

namespace halcyon::test {

// A valid exit node (documentation addresses, a well-formed key) for bridge tests that only need
// the guest to get some answer.
inline NodeConfiguration sampleNode()
{
    return {"n",
            "r",
            "198.51.100.7:443",
            "ba8QG2xFvbA9Khw2pmjDiELhr6z1WBBbRu/mNUJ8ExQ=",
            "10.66.0.2/32",
            "1.1.1.1",
            std::nullopt};
}

} // namespace halcyon::test
