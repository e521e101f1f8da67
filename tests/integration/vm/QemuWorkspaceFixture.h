#pragma once

// Real VMs under QEMU (TCG) for the controller's tests, with the tiny test guest of
// scripts/build-test-guest: it boots Debian's arm64 kernel into a busybox initramfs.
#include "ProcessTable.h"
#include "core/common/FileSystem.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include <QTest>

namespace halcyon::test {
namespace fs = std::filesystem;
using platform::Machine;
using platform::MachineState;
using platform::QemuMachine;
using Clock = std::chrono::steady_clock;

constexpr int bootTimeout = 120'000; // milliseconds; TCG on two shared cores

// The folder with the guest disks, built (or taken from the cache) once per test process.
inline const fs::path& guestFolder()
{
    static const fs::path folder = [] {
        const fs::path script = fs::path(HALCYON_SOURCE_DIR) / "scripts" / "build-test-guest";
        return fs::path(lastOutputLine("bash '" + script.string() + "'"));
    }();
    return folder;
}

// The processes whose parent is this one.
inline std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    for (const auto& process : processTable())
        if (process.parent == ::getpid())
            found.push_back(process.pid);
    return found;
}

// The processes below this one: its children (the keeper of a VM run), theirs (the emulator and
// the guest's network), and so on.
inline std::vector<pid_t> descendants()
{
    const std::vector<ProcessEntry> all = processTable();
    std::vector<pid_t> found;
    std::vector<pid_t> parents = {::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& process : all) {
            if (process.parent == parent) {
                found.push_back(process.pid);
                parents.push_back(process.pid);
            }
        }
    }
    return found;
}

// Forwards to a real QemuMachine and counts the stops the controller sends.
class CountingMachine final : public Machine {
public:
    explicit CountingMachine(std::unique_ptr<QemuMachine> machine)
        : machine(std::move(machine))
    {}
    MachineState state() const override { return machine->state(); }
    void start(Completion completion) override { machine->start(std::move(completion)); }
    void stop(Completion completion) override
    {
        ++stops;
        machine->stop(std::move(completion));
    }
    void requestStop() override { machine->requestStop(); }
    std::unique_ptr<platform::StateObservation> observeState(StateObserver observer) override
    {
        return machine->observeState(std::move(observer));
    }
    void setDelegate(std::weak_ptr<platform::MachineDelegate> delegate) override
    {
        machine->setDelegate(std::move(delegate));
    }
    std::vector<platform::SocketDevice> socketDevices() const override
    {
        return machine->socketDevices();
    }
    std::optional<fs::path> displaySocket() const override { return machine->displaySocket(); }

    std::unique_ptr<QemuMachine> machine;
    int stops = 0;
};

class QemuWorkspaceFixture : public testing::Test {
protected:
    // A workspace whose disk is the named guest disk, with settings.
    void prepare(const std::string& guestDisk,
                 const std::string& settings = R"({"cpus":1,"memoryGiB":2,"diskGiB":20})")
    {
        ASSERT_TRUE(fs::exists(guestFolder() / guestDisk))
            << "scripts/build-test-guest did not build the guest";
        fs::create_directories(workspace);
        fs::copy_file(guestFolder() / guestDisk, workspace / "disk.raw");
        writeText(workspace / "settings.json", settings);
        controller = std::make_unique<VMController>(
            workspace,
            controllerParts(
                host, virtualization, preferences, dialogs,
                [this](const platform::MachineConfiguration& configuration)
                    -> std::unique_ptr<Machine> {
                    // Never a vsock device here: this host's vsock is not
                    // ours.
                    auto machine = std::make_unique<CountingMachine>(std::make_unique<QemuMachine>(
                        configuration, platform::QemuInstallation::find(test::environmentVariable),
                        platform::QemuOptions{.vhostVsockPresent = [] { return false; }}));
                    current = machine.get();
                    return machine;
                }));
    }

    // Starts the VM and waits until it runs; the time it took.
    std::chrono::milliseconds startAndWaitUntilRunning()
    {
        const auto begin = Clock::now();
        controller->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "运行中"; }, bootTimeout))
            << status() << "\n"
            << log();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
        EXPECT_FALSE(controller->busy());
        EXPECT_TRUE(controller->active());
        return took;
    }

    // Waits until the guest's init has armed its power button.
    void waitUntilTheGuestIsUp()
    {
        const auto console = current->machine->consoleLog();
        ASSERT_TRUE(console);
        const bool up = QTest::qWaitFor(
            [&] {
                std::error_code ignored;
                return fs::exists(*console, ignored) &&
                       readFile(*console).find("halcyon-guest: ready") != std::string::npos;
            },
            bootTimeout);
        ASSERT_TRUE(up) << "the guest did not come up";
    }

    bool waitForStatus(const std::string& expected, int milliseconds = bootTimeout)
    {
        return QTest::qWaitFor([&] { return status() == expected; }, milliseconds);
    }

    std::string status() const { return controller->status().toStdString(); }
    std::string log() const { return controller->log().toStdString(); }

    TemporaryDirectory folder;
    fs::path workspace = folder / "workspace";
    platform::LinuxHostInfo host;
    platform::QemuVirtualizationHost virtualization{
        platform::QemuInstallation::find(test::environmentVariable)};
    FakePreferences preferences;
    FakeDialogs dialogs;
    CountingMachine* current = nullptr;
    std::unique_ptr<VMController> controller;
};

} // namespace halcyon::test
