#include "platform/vm/QemuMachine.h"

#include "core/common/ErrorDescription.h"
#include "platform/vm/QemuInstallation.h"
#include "support/TemporaryDirectory.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace platform;

// Puts a scripted qemu-system-aarch64 first on PATH for the test's lifetime.
class FakeEmulator {
public:
    explicit FakeEmulator(const std::string& script)
        : previousPath_(std::getenv("PATH")) // NOLINT(concurrency-mt-unsafe): test set-up
    {
        const fs::path program = folder_ / "qemu-system-aarch64";
        writeText(program, "#!/bin/sh\n" + script);
        ::chmod(program.c_str(), 0755);
        const std::string path = folder_.path().string() + ":" + previousPath_;
        ::setenv("PATH", path.c_str(), 1); // NOLINT(concurrency-mt-unsafe): test set-up
    }
    ~FakeEmulator()
    {
        ::setenv("PATH", previousPath_.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    }
    const fs::path& folder() const { return folder_.path(); }

private:
    TemporaryDirectory folder_;
    std::string previousPath_;
};

MachineConfiguration minimalConfiguration(const TemporaryDirectory& folder)
{
    writeText(folder / "disk.raw", "x");
    writeText(folder / "efi-store", "x");
    MachineConfiguration configuration;
    configuration.platform = GenericPlatformConfiguration{MachineIdentifier()};
    configuration.bootLoader = EFIBootLoader{EFIVariableStore::open(folder / "efi-store")};
    configuration.storageDevices.push_back(
        {StorageDeviceConfiguration::Kind::virtioBlock,
         DiskImageStorageDeviceAttachment(folder / "disk.raw", false)});
    return configuration;
}

TEST(QemuMachineTest, AnEmulatorThatFailsAtOnceFailsTheStartWithItsLastErrorLine)
{
    if (!fs::exists(QemuInstallation::firmwareDirectory() / "AAVMF_CODE.fd"))
        GTEST_FAIL() << "the arm64 firmware is not installed (scripts/setup)";
    FakeEmulator emulator(R"(echo "qemu-system-aarch64: warning: something harmless" >&2
echo "qemu-system-aarch64: -drive if=none: Could not open 'disk.raw': Permission denied" >&2
exit 1
)");
    TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder));
    std::vector<MachineState> states;
    std::mutex statesMutex;
    auto observation = machine.observeState([&](MachineState state) {
        const std::lock_guard lock(statesMutex);
        states.push_back(state);
    });

    std::promise<std::string> outcome;
    machine.start([&](std::exception_ptr error) {
        outcome.set_value(error ? describeError(error) : "started");
    });
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), "虚拟机启动失败：qemu-system-aarch64: -drive if=none: Could not open "
                            "'disk.raw': Permission denied");
    EXPECT_EQ(machine.state(), MachineState::error);
    EXPECT_TRUE(machine.canStart());
    const std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<MachineState>{MachineState::starting, MachineState::error}));
}

TEST(QemuMachineTest, StoppingBeforeTheMonitorConnectsEndsTheEmulatorAtOnce)
{
    FakeEmulator emulator("exec sleep 30\n");
    TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder));
    std::promise<std::string> started;
    std::promise<void> stopped;
    machine.start([&](std::exception_ptr error) {
        started.set_value(error ? describeError(error) : "started");
    });
    const auto begin = std::chrono::steady_clock::now();
    machine.stop([&](std::exception_ptr) { stopped.set_value(); });
    auto done = stopped.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(started.get_future().get(), "虚拟机在启动完成前被停止。");
    EXPECT_EQ(machine.state(), MachineState::stopped);
    EXPECT_FALSE(machine.processIdentifier());
}

} // namespace
} // namespace halcyon::test
