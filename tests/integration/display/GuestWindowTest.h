#pragma once

// A test guest of scripts/build-test-guest running under QEMU (TCG) with its screen in a window
// as the main window lays it out: a sidebar control beside the guest view. The guests report
// what they receive on their serial console, which the tests read.
#include "core/common/FileSystem.h"
#include "desktop/controller/VMController.h"
#include "desktop/display/GuestDisplay.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <chrono>
#include <gtest/gtest.h>
#include <tuple>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

namespace halcyon::test {

class GuestWindowTest : public testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    static constexpr int bootTimeout = 180'000; // milliseconds; TCG on shared cores

    // Boots the disk of that name with its screen in the window.
    void startGuest(const std::string& disk, int cpus)
    {
        namespace fs = std::filesystem;
        const fs::path script = fs::path(HALCYON_SOURCE_DIR) / "scripts" / "build-test-guest";
        const fs::path built = fs::path(lastOutputLine("bash '" + script.string() + "'")) / disk;
        ASSERT_TRUE(fs::exists(built)) << "scripts/build-test-guest did not build " << disk;
        fs::create_directories(workspace);
        fs::copy_file(built, workspace / "disk.raw");
        writeText(workspace / "settings.json",
                  R"({"cpus":)" + std::to_string(cpus) + R"(,"memoryGiB":2,"diskGiB":20})");
        controller = std::make_unique<VMController>(
            workspace,
            controllerParts(
                host, virtualization, preferences, dialogs,
                [this](const platform::MachineConfiguration& configuration)
                    -> std::unique_ptr<platform::Machine> {
                    // Never a vsock device here: this host's vsock is
                    // not ours.
                    auto machine = std::make_unique<platform::QemuMachine>(
                        configuration, platform::QemuInstallation::find(test::environmentVariable),
                        platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
                    qemu = machine.get();
                    return machine;
                }));
        controller->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->active(); }, bootTimeout))
            << controller->log().toStdString();
        started = Clock::now();

        auto* layout = new QHBoxLayout(&window);
        sidebarButton = new QPushButton(QStringLiteral("侧栏"), &window);
        layout->addWidget(sidebarButton);
        QWidget* view = guestDisplayFactory()(*controller->machine(), &window);
        display = qobject_cast<GuestDisplay*>(view);
        ASSERT_NE(display, nullptr);
        layout->addWidget(display, 1);
        window.resize(900, 600);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override
    {
        delete display; // the view lets go of the display before the VM goes
        if (controller && controller->active()) {
            controller->forceStop();
            std::ignore = QTest::qWaitFor(
                [&] { return !controller->active() && !controller->busy(); }, 30'000);
        }
    }

    std::string console() const
    {
        const auto log = qemu != nullptr ? qemu->consoleLog() : std::nullopt;
        std::error_code ignored;
        return log && std::filesystem::exists(*log, ignored) ? readFile(*log) : std::string();
    }

    bool waitForConsole(const std::string& text, int milliseconds = 30'000) const
    {
        return QTest::qWaitFor([&] { return console().find(text) != std::string::npos; },
                               milliseconds);
    }

    TemporaryDirectory folder;
    std::filesystem::path workspace = folder / "workspace";
    platform::LinuxHostInfo host;
    platform::QemuVirtualizationHost virtualization{
        platform::QemuInstallation::find(test::environmentVariable)};
    FakePreferences preferences;
    FakeDialogs dialogs;
    platform::QemuMachine* qemu = nullptr;
    std::unique_ptr<VMController> controller;
    Clock::time_point started;
    QWidget window;
    QPushButton* sidebarButton = nullptr;
    GuestDisplay* display = nullptr;
};

} // namespace halcyon::test
