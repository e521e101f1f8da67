#pragma once

#include "desktop/controller/VMController.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/Fakes.h"

#include <memory>

namespace halcyon::test {

// A controller over real QEMU on a workspace holding the test guest's display disk
// (scripts/build-test-guest): its console shows on its screen, black behind light text.
class TestGuestRun {
public:
    // Builds the guest when it is not built yet; ready() says whether that worked.
    TestGuestRun();
    ~TestGuestRun();
    TestGuestRun(const TestGuestRun&) = delete;
    TestGuestRun& operator=(const TestGuestRun&) = delete;

    bool ready() const { return controller_ != nullptr; }
    VMController& controller() { return *controller_; }
    platform::HostInfo& host() { return host_; }
    // Whether the guest's console has printed text (QEMU's console log).
    bool consoleShows(const char* text) const;
    // Starts the guest and waits until it takes keys; false (with the log) when it does not.
    bool startAndWaitForKeyboard();

private:
    TemporaryDirectory scratch_;
    FakePreferences preferences_;
    FakeDialogs dialogs_;
    platform::LinuxHostInfo host_;
    std::unique_ptr<platform::QemuVirtualizationHost> virtualization_;
    platform::QemuMachine* qemu_ = nullptr;
    std::unique_ptr<VMController> controller_;
};

} // namespace halcyon::test
