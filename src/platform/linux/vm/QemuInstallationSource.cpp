/*
 * Hands out copies of the installation, searching the host again under the lock while the emulator
 * or firmware is missing.
 */
#include "platform/linux/vm/QemuInstallationSource.h"

namespace halcyon::platform {

QemuInstallationSource::QemuInstallationSource(QemuInstallation installation)
    : installation_(std::move(installation))
{}

// find() must read environment_, declared before installation_ and so already set, because the
// parameter has been moved from.
QemuInstallationSource::QemuInstallationSource(QemuInstallation::Environment environment)
    : environment_(std::move(environment))
    , installation_(QemuInstallation::find(environment_))
{}

QemuInstallation QemuInstallationSource::current() const
{
    const std::lock_guard guard(mutex_);
    if (environment_ && !installation_.complete())
        installation_ = QemuInstallation::find(environment_);
    return installation_;
}

} // namespace halcyon::platform
