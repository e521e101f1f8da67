/*
 * Runs a VM controller over real QEMU on a scratch workspace and reads the guest's progress from
 * its console log. The constructor prepares the disk and settings and hands the controller a
 * machine factory, which also records the machine for consoleShows(). Starting then polls that log
 * for the keyboard message, and the destructor stops a guest still active.
 */
#include "TestGuestRun.h"

#include "core/common/FileSystem.h"
#include "support/CommandOutput.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"

#include <iostream>

#include <QTest>

namespace halcyon::test {
namespace fs = std::filesystem;
namespace {

constexpr int bootTimeout = 180'000; // milliseconds; TCG on two shared cores

} // namespace

TestGuestRun::TestGuestRun()
    : virtualization_(std::make_unique<platform::QemuVirtualizationHost>(
          platform::QemuInstallation::find(test::environmentVariable)))
{
    // The script's last output line is taken as the folder that holds display.raw.
    const fs::path disk =
        fs::path(lastOutputLine("bash '" HALCYON_SOURCE_DIR "/scripts/build-test-guest'")) /
        "display.raw";
    // Leaves controller_ null, which is how ready() reports failure; controller() must not be used
    // then.
    if (!fs::exists(disk))
        return;
    const fs::path workspace = scratch_ / "workspace";
    fs::create_directories(workspace);
    // The workspace gets its own copy of the disk, apart from the one the script built.
    fs::copy_file(disk, workspace / VMController::diskFileName);
    writeText(workspace / "settings.json", R"({"cpus":1,"memoryGiB":2,"diskGiB":20})");
    controller_ = std::make_unique<VMController>(
        workspace,
        controllerParts(host_, *virtualization_, preferences_, dialogs_,
                        [this](const platform::MachineConfiguration& configuration) {
                            // No vsock device: this host's vsock is not ours.
                            auto machine = std::make_unique<platform::QemuMachine>(
                                configuration,
                                platform::QemuInstallation::find(test::environmentVariable),
                                platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
                            // A borrowed pointer, taken before ownership moves to the caller; it
                            // is valid only while that machine lives.
                            qemu_ = machine.get();
                            return std::unique_ptr<platform::Machine>(std::move(machine));
                        }));
}

TestGuestRun::~TestGuestRun()
{
    if (controller_ && controller_->active()) {
        controller_->forceStop();
        // Waiting here keeps the event loop running, for at most 30 seconds, before the members
        // are destroyed.
        std::ignore = QTest::qWaitFor([&] { return !controller_->active(); }, 30'000);
    }
}

bool TestGuestRun::consoleShows(const char* text) const
{
    const auto log = qemu_ != nullptr ? qemu_->consoleLog() : std::nullopt;
    std::error_code ignored;
    // No machine, no log path or no file yet all count as text not shown, so this can be polled
    // from the start.
    return log && fs::exists(*log, ignored) && readFile(*log).find(text) != std::string::npos;
}

bool TestGuestRun::startAndWaitForKeyboard()
{
    controller_->start();
    if (QTest::qWaitFor([&] { return consoleShows("halcyon-guest: keyboard ready"); }, bootTimeout))
        return true;
    std::cout << controller_->log().toStdString();
    return false;
}

} // namespace halcyon::test
