#pragma once

#include "core/common/Errors.h"

namespace halcyon {

// The caller cancelled the operation (its std::stop_token was triggered). Distinct from every
// transfer failure: nothing about the network or the server is to be concluded from it.
class CancellationError final : public DescribedError {
public:
    std::string description() const override { return "操作已取消。"; }
    const char* what() const noexcept override { return "operation cancelled"; }
};

} // namespace halcyon
