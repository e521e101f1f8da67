#pragma once

#include "StateController.h"
#include "desktop/ui/ContentView.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/Fakes.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace halcyon::test {

// The window's content over a real controller on a fresh workspace, with fake host figures,
// dialogs and VMs. Folders the window would open in the file manager are recorded.
class WindowFixture : public testing::Test {
protected:
    static constexpr std::uint64_t gib = 1ULL << 30;

    WindowFixture();
    ~WindowFixture() override;

    // A sparse "disk.raw" in the workspace, as an installed system leaves it.
    void placeDisk() const;
    // Starts the VM from the disk and lets it reach running.
    FakeMachine& startRunning();
    // Lets the controller and the window handle what was posted to the main thread.
    static void settle();
    // Waits while a start builds the VM's configuration.
    void waitForStart() const;
    // Whether the log ends with line, once any settings write in flight has finished.
    bool logEndsWith(const char* line) const;

    TemporaryDirectory folder;
    std::filesystem::path workspace = folder / "workspace";
    FakeHostInfo host{8, 16 * gib};
    FakePreferences preferences;
    FakeDialogs dialogs;
    FakeMachines machines;
    FakeVirtualizationHost virtualization;
    std::unique_ptr<StateController> controller;
    std::vector<std::filesystem::path> openedFolders;
    std::vector<platform::Machine*> guestViewsMade;
    std::unique_ptr<ContentView> view;
};

} // namespace halcyon::test
