#pragma once

#include "core/common/Errors.h"

namespace halcyon::platform {

// A failure of the VM layer itself: an invalid configuration, a hypervisor that would not start
// or stopped unexpectedly. The message is the user-facing description.
class VirtualMachineError final : public MessageError {
public:
    using MessageError::MessageError;
};

} // namespace halcyon::platform
