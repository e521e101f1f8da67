/*
 * Checks that a machine configuration is accepted when complete and refused with a fitting message
 * when one part is wrong. The fixture builds a valid configuration and host limits on top of
 * placeholder files in a temporary folder. Each case then changes one thing, in a copy or on disk,
 * and validates again, so a refusal can be traced to that single change.
 */
#include "platform/vm/MachineConfiguration.h"

#include "platform/vm/VirtualMachineError.h"
#include "support/TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace platform;

class MachineConfigurationTest : public testing::Test {
protected:
    MachineConfigurationTest()
    {
        // The files come first because the configuration below refers to them, and attaching the
        // disk image opens it. One byte of content is enough for validation.
        for (const char* name : {"disk.raw", "efi-store", "firmware.fd"})
            writeText(folder / name, "x");
        fs::create_directory(folder / "share");
        // The host allows up to 4 processors and 8 GiB of memory; the valid machine asks for 2 and
        // 2 GiB.
        limits = {4, 8ULL << 30, folder / "firmware.fd"};
        valid.cpuCount = 2;
        valid.memorySize = 2ULL << 30;
        valid.platform = GenericPlatformConfiguration{MachineIdentifier()};
        valid.bootLoader = EFIBootLoader{EFIVariableStore::open(folder / "efi-store")};
        valid.storageDevices.push_back(
            {StorageDeviceConfiguration::Kind::virtioBlock,
             DiskImageStorageDeviceAttachment(folder / "disk.raw", false)});
        valid.directorySharingDevices.push_back({"kelda-share", {{folder / "share", false}}});
        valid.audioDevices.push_back({{{VirtioSoundStreamConfiguration::Kind::output}}});
    }

    TemporaryDirectory folder;
    MachineLimits limits;
    MachineConfiguration valid;
};

TEST_F(MachineConfigurationTest, RefusesWhatTheHostCannotRun)
{
    // Without this baseline, a refusal below could come from the fixture and not from the change.
    EXPECT_NO_THROW(valid.validate(limits));
    // The numeric cases sit outside the limits on both sides: 0 and 5 processors against a maximum
    // of 4, and 64 MiB and 8 GiB plus 1 MiB of memory against a maximum of 8 GiB.
    const struct {
        const char* message;
        std::function<void(MachineConfiguration&, MachineLimits&)> change;
    } cases[] = {
        {"虚拟机配置无效：处理器数量超出允许范围。", [](auto& c, auto&) { c.cpuCount = 0; }},
        {"虚拟机配置无效：处理器数量超出允许范围。", [](auto& c, auto&) { c.cpuCount = 5; }},
        {"虚拟机配置无效：内存大小超出允许范围。",
         [](auto& c, auto&) { c.memorySize = 64ULL << 20; }},
        {"虚拟机配置无效：内存大小超出允许范围。",
         [](auto& c, auto&) { c.memorySize = (8ULL << 30) + (1 << 20); }},
        {"虚拟机配置无效：缺少引导程序。", [](auto& c, auto&) { c.bootLoader.reset(); }},
        {"虚拟机配置无效：找不到 EFI 变量存储。",
         [this](auto&, auto&) { fs::remove(folder / "efi-store"); }},
        {"虚拟机配置无效：找不到 UEFI 固件：", [](auto&, auto& l) { l.firmware = "/nowhere"; }},
        {"虚拟机配置无效：找不到磁盘映像：",
         [this](auto&, auto&) { fs::remove(folder / "disk.raw"); }},
        {"虚拟机配置无效：找不到共享目录：",
         [this](auto&, auto&) { fs::remove(folder / "share"); }},
        {"虚拟机配置无效：共享标签无效。",
         [](auto& c, auto&) { c.directorySharingDevices[0].tag = "a,b"; }},
        {"虚拟机配置无效：声音设备配置无效。",
         [](auto& c, auto&) { c.audioDevices[0].streams.clear(); }},
    };
    for (const auto& expected : cases) {
        MachineConfiguration configuration = valid;
        MachineLimits changedLimits = limits;
        expected.change(configuration, changedLimits);
        try {
            configuration.validate(changedLimits);
            ADD_FAILURE() << "accepted: " << expected.message;
        } catch (const VirtualMachineError& error) {
            // Only the start of the message is compared, because some messages go on with a path
            // after the colon.
            EXPECT_EQ(error.message().rfind(expected.message, 0), 0U) << error.message();
        }
        // Some cases delete files that all cases share, so everything is put back before the next
        // one.
        for (const char* name : {"disk.raw", "efi-store"})
            writeText(folder / name, "x");
        fs::create_directories(folder / "share");
    }
}

TEST_F(MachineConfigurationTest, AttachesOnlyAnImageItCanOpen)
{
    // A missing image is refused when the attachment is constructed, before any validation runs.
    EXPECT_THROW(DiskImageStorageDeviceAttachment(folder / "missing.raw", true),
                 fs::filesystem_error);
    EXPECT_NO_THROW(DiskImageStorageDeviceAttachment(folder / "disk.raw", true));
}

} // namespace
} // namespace halcyon::test
