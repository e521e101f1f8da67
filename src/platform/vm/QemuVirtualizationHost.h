#pragma once

#include "platform/vm/VirtualizationHost.h"

namespace halcyon::platform {

// The host's QEMU installation: qemu-system-aarch64 on PATH and the AAVMF firmware.
class QemuVirtualizationHost final : public VirtualizationHost {
public:
    bool supported() const override;
    std::filesystem::path firmwareCode() const override;
    std::filesystem::path firmwareVariables() const override;
};

} // namespace halcyon::platform
