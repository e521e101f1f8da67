#pragma once

#include "desktop/ui/ContentView.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/FakeWorkspaceViewModel.h"
#include "support/desktop/Fakes.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace halcyon::test {

// What every test of the window's content has: fake host figures, a guest view that is a label
// and a folder opener that only records, each noting what it was asked for.
class ContentFixture : public testing::Test {
protected:
    static constexpr std::uint64_t gib = 1ULL << 30;

    ContentFixture();

    // The content's parts: version "1.2.3", the recording guest view and folder opener.
    ContentView::Options contentOptions();
    // Lets the view-model and the window handle what was posted to the main thread.
    static void settle();

    TemporaryDirectory folder;
    std::filesystem::path workspace = folder / "workspace";
    FakeHostInfo host{8, 16 * gib};
    std::vector<std::filesystem::path> openedFolders;
    // Whether the recording folder opener says the desktop took the request.
    bool fileManagerAnswers = true;
    std::vector<platform::Machine*> guestViewsMade;
};

// The window's content over a real controller on a fresh workspace, with fake dialogs and VMs:
// for whole flows (start, stop, choosing files, saving settings).
class WindowFixture : public ContentFixture {
protected:
    WindowFixture();
    ~WindowFixture() override;

    // A sparse "disk.raw" in the workspace, as an installed system leaves it.
    void placeDisk() const;
    // Starts the VM from the disk and lets it reach running.
    FakeMachine& startRunning();
    // Waits while a start builds the VM's configuration.
    void waitForStart() const;
    // Whether the log ends with line, once any settings write in flight has finished.
    bool logEndsWith(const char* line) const;

    FakePreferences preferences;
    FakeDialogs dialogs;
    FakeMachines machines;
    FakeVirtualizationHost virtualization;
    std::unique_ptr<VMController> controller;
    std::unique_ptr<ContentView> view;
};

// The window's content over a view-model the test sets: for how the window shows a state.
class FakeWindowFixture : public ContentFixture {
protected:
    FakeWindowFixture();

    FakeWorkspaceViewModel model{workspace};
    std::unique_ptr<ContentView> view;
};

} // namespace halcyon::test
