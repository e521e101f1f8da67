#pragma once

#include "desktop/controller/VMController.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/Fakes.h"

#include <gtest/gtest.h>
#include <memory>

#include <QCoreApplication>
#include <QTest>

namespace halcyon::test {

// A controller on a fresh workspace, with fake host figures, dialogs and VMs, and a free-space
// figure the test sets.
class ControllerFixture : public testing::Test {
protected:
    static constexpr std::uint64_t gib = 1ULL << 30;

    ControllerFixture() { controller = makeController(); }

    // The parts of the fixture's controller: its fakes and the free space the test sets.
    VMController::Dependencies parts()
    {
        VMController::Dependencies dependencies =
            controllerParts(host, virtualization, preferences, dialogs, machines.factory());
        dependencies.freeSpace = [this](const std::filesystem::path&) {
            ++freeSpaceQueries;
            return freeSpace;
        };
        return dependencies;
    }
    std::unique_ptr<VMController> makeController()
    {
        return std::make_unique<VMController>(workspace, parts());
    }
    // Starts the VM and waits while the configuration is built on its worker.
    void start() const
    {
        controller->start();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !controller->preparingStart(); }, 10000));
    }

    // The message makeConfiguration fails with (as the window describes it), or "" when it
    // succeeds.
    std::string configurationFailure() const;
    // A sparse "disk.raw" in the workspace, as an installed system leaves it.
    void placeDisk() const;
    // A file of exactly size bytes (sparse).
    std::filesystem::path fileOfSize(const std::string& name, std::uintmax_t size) const;
    // Lets the controller handle what its VM posted to the main thread.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    std::string log() const { return controller->log().toStdString(); }
    std::string error() const { return controller->error().value_or(QString()).toStdString(); }
    std::string status() const { return controller->status().toStdString(); }

    TemporaryDirectory folder;
    std::filesystem::path workspace = folder / "workspace";
    FakeHostInfo host{8, 16 * gib};
    FakeVirtualizationHost virtualization;
    FakePreferences preferences;
    FakeDialogs dialogs;
    FakeMachines machines;
    std::uintmax_t freeSpace = 1ULL << 50;
    int freeSpaceQueries = 0;
    std::unique_ptr<VMController> controller;
};

} // namespace halcyon::test
