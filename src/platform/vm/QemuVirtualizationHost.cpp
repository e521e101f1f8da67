/*
 * Answers from the QEMU installation whether the host can run VMs and where the two AAVMF images
 * lie; the paths are composed without checking that the files exist.
 */
#include "platform/vm/QemuVirtualizationHost.h"

#include "platform/vm/QemuInstallation.h"

namespace halcyon::platform {

bool QemuVirtualizationHost::supported() const
{
    return virtualizationSupported();
}

std::filesystem::path QemuVirtualizationHost::firmwareCode() const
{
    return QemuInstallation::firmwareDirectory() / "AAVMF_CODE.fd";
}

std::filesystem::path QemuVirtualizationHost::firmwareVariables() const
{
    return QemuInstallation::firmwareDirectory() / "AAVMF_VARS.fd";
}

} // namespace halcyon::platform
