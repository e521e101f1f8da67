#pragma once

#include "core/common/Errors.h"

namespace halcyon::tools {

// A failure the tool detects itself; its message is what the operator reads.
class ToolError final : public MessageError {
public:
    using MessageError::MessageError;
};

// Wrong arguments: the command prints its usage and exits with 2.
class UsageError final : public MessageError {
public:
    using MessageError::MessageError;
};

} // namespace halcyon::tools
