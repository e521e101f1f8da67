#pragma once

#include "platform/linux/vm/QemuAccelerators.h"
#include "platform/linux/vm/QemuInstallation.h"
#include "platform/linux/vm/QemuInstallationSource.h"
#include "platform/vm/VirtualizationHost.h"

#include <memory>
#include <optional>
#include <string>

namespace halcyon::platform {

// The host's QEMU installation (qemu-system-aarch64 and the AAVMF firmware), as its source has
// it when asked (an incomplete one is looked up again).
class QemuVirtualizationHost final : public VirtualizationHost {
public:
    explicit QemuVirtualizationHost(QemuInstallation installation);
    explicit QemuVirtualizationHost(std::shared_ptr<const QemuInstallationSource> source);

    std::vector<std::string> missing() const override;
    std::filesystem::path firmwareCode() const override;
    std::filesystem::path firmwareVariables() const override;

    // Whether the accelerators that "-accel help" lists (its output) can run an arm64 guest
    // here: TCG always, KVM when kvmUsable. Nothing listed (not the emulator's answer): no.
    static bool acceleratorUsable(const std::string& acceleratorHelp, bool kvmUsable);

private:
    std::shared_ptr<const QemuInstallationSource> source_;
    // Behind a pointer: the host stays movable, and its const queries may fill it.
    std::unique_ptr<QemuAccelerators> accelerators_;
};

} // namespace halcyon::platform
