#pragma once

#include "platform/linux/vm/QemuInstallation.h"

#include <mutex>

namespace halcyon::platform {

// Where the machines and the virtualization host get the QEMU installation from. One that the
// entry's environment names is looked up again whenever it is asked for while it is incomplete,
// so that the emulator or firmware installed while the application runs is used at the next
// start; once complete it stays as found. Any thread.
class QemuInstallationSource {
public:
    // Always installation, as it is (tests, self-checks).
    explicit QemuInstallationSource(QemuInstallation installation);
    // What environment names, found now and again while incomplete. environment must stay valid
    // and callable from any thread (a copy of the entry's environment).
    explicit QemuInstallationSource(QemuInstallation::Environment environment);

    QemuInstallation current() const;

private:
    QemuInstallation::Environment environment_;
    mutable std::mutex mutex_;
    mutable QemuInstallation installation_;
};

} // namespace halcyon::platform
