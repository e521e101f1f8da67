/*
 * Checks how the controller turns a workspace folder and its settings into a complete machine
 * configuration, and which message it gives when it refuses. Each test prepares files, settings or
 * an installer through the fixture, calls makeConfiguration, and then inspects both the returned
 * devices and what was left on disk. The call has lasting effects: it writes the settings, the
 * machine identifier and the network address into the workspace, and creates the disk when there
 * is none. Most tests therefore place a disk first, so that the first-use checks on installer and
 * free space stay out of the way.
 */
#include "ControllerFixture.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "platform/vm/MACAddress.h"
#include "platform/vm/MachineIdentifier.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using platform::MachineConfiguration;
using platform::StorageDeviceConfiguration;
using platform::VirtioSoundStreamConfiguration;

class VMControllerConfigurationTest : public ControllerFixture {
protected:
    std::string failure() const { return configurationFailure(); }
};

TEST_F(VMControllerConfigurationTest, BuildsEveryDeviceOfAnInstalledWorkspace)
{
    placeDisk();
    const MachineConfiguration configuration = controller->makeConfiguration();

    EXPECT_EQ(configuration.cpuCount, controller->settings().cpus);
    EXPECT_EQ(configuration.memorySize,
              static_cast<std::uint64_t>(controller->settings().memoryGiB) * gib);
    // These are assertions rather than expectations because the lines below dereference the boot
    // loader and its store; a null pointer has to end the test here. The same holds for the size
    // checks that precede an index.
    ASSERT_TRUE(configuration.platform && configuration.platform->machineIdentifier);
    ASSERT_TRUE(configuration.bootLoader && configuration.bootLoader->variableStore);
    EXPECT_EQ(configuration.bootLoader->variableStore->url(), workspace / "efi-store");
    ASSERT_EQ(configuration.storageDevices.size(), 1U);
    EXPECT_EQ(configuration.storageDevices[0].kind, StorageDeviceConfiguration::Kind::virtioBlock);
    EXPECT_FALSE(configuration.storageDevices[0].attachment.readOnly());
    EXPECT_EQ(configuration.networkDevices.size(), 1U);
    ASSERT_EQ(configuration.graphicsDevices.size(), 1U);
    ASSERT_EQ(configuration.graphicsDevices[0].scanouts.size(), 1U);
    EXPECT_EQ(configuration.graphicsDevices[0].scanouts[0].widthInPixels, 1440);
    EXPECT_EQ(configuration.graphicsDevices[0].scanouts[0].heightInPixels, 900);
    EXPECT_TRUE(configuration.directorySharingDevices.empty());
    ASSERT_EQ(configuration.audioDevices.size(), 1U);
    ASSERT_EQ(configuration.audioDevices[0].streams.size(), 1U);
    EXPECT_EQ(configuration.audioDevices[0].streams[0].kind,
              VirtioSoundStreamConfiguration::Kind::output);
    EXPECT_EQ(configuration.keyboards.size(), 1U);
    EXPECT_EQ(configuration.pointingDevices.size(), 1U);
    EXPECT_EQ(configuration.entropyDevices.size(), 1U);
    EXPECT_EQ(configuration.memoryBalloonDevices.size(), 1U);
    EXPECT_EQ(configuration.socketDevices.size(), 1U);
    EXPECT_EQ(freeSpaceQueries, 0); // the disk exists: the volume's free space does not matter
    // Building a configuration also saves the settings, so the stored text must equal what the
    // controller would serialize now.
    EXPECT_EQ(readText(workspace / "settings.json"), controller->settings().toJson());
}

TEST_F(VMControllerConfigurationTest, AcceptsOnlyAnInstallerLargerThanOneMebibyte)
{
    placeDisk();
    // The limit is exclusive: 1048576 bytes is exactly one mebibyte and is refused, while 1048577
    // further down is accepted. A missing path and a directory give the same message as a file
    // that is too short.
    controller->setInstaller(fileOfSize("exact.iso", 1048576));
    EXPECT_EQ(failure(), "安装镜像不存在、不可读或文件不完整。");
    controller->setInstaller(folder / "missing.iso");
    EXPECT_EQ(failure(), "安装镜像不存在、不可读或文件不完整。");
    controller->setInstaller(folder.path());
    EXPECT_EQ(failure(), "安装镜像不存在、不可读或文件不完整。");

    controller->setInstaller(fileOfSize("larger.iso", 1048577));
    const MachineConfiguration configuration = controller->makeConfiguration();
    // The system disk keeps index 0 and the installer follows at index 1, attached read-only so
    // that the guest cannot alter the image.
    ASSERT_EQ(configuration.storageDevices.size(), 2U);
    const auto& usb = configuration.storageDevices[1];
    EXPECT_EQ(usb.kind, StorageDeviceConfiguration::Kind::usbMassStorage);
    EXPECT_TRUE(usb.attachment.readOnly());
    EXPECT_EQ(usb.attachment.url(), folder / "larger.iso");
}

TEST_F(VMControllerConfigurationTest, CreatesASparseDiskOnlyWithAnInstallerAndRoomForIt)
{
    // With neither a disk nor an installer there is nothing to boot, and this is reported before
    // any disk is made.
    EXPECT_EQ(failure(), "首次使用请先选择 ARM64 Linux 安装 ISO。");

    VMSettings settings = controller->settings();
    settings.diskGiB = 64;
    controller->setSettings(settings);
    controller->setInstaller(fileOfSize("installer.iso", 2 << 20));
    // The room asked for is the disk size plus 5 GiB for the host: 64 + 5 = 69. One byte less is
    // refused and must leave no disk file behind; exactly 69 GiB passes.
    freeSpace = 69 * gib - 1;
    EXPECT_EQ(failure(), "磁盘空间不足：请为虚拟磁盘及宿主预留至少 69 GB。");
    EXPECT_FALSE(controller->diskExists());

    freeSpace = 69 * gib;
    controller->makeConfiguration();
    struct stat disk {};
    ASSERT_EQ(::stat((workspace / "disk.raw").c_str(), &disk), 0);
    // st_size is the logical length, which the guest sees as 64 GiB, whereas st_blocks counts the
    // 512-byte units really allocated. Fewer than 1024 of them means less than 512 KiB is in use.
    EXPECT_EQ(static_cast<std::uint64_t>(disk.st_size), 64 * gib);
    // The mask drops the file type bits; what remains must give access to the owner alone, as the
    // disk holds the guest's data.
    EXPECT_EQ(disk.st_mode & 0777, 0600U);
    EXPECT_LT(disk.st_blocks, 1024); // nothing written: the file stays sparse
    // Sized under a hidden name and moved into place: nothing of it is left beside the disk.
    for (const auto& entry : fs::directory_iterator(workspace))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".disk.raw")) << entry.path();
}

TEST_F(VMControllerConfigurationTest, KeepsTheSameIdentityAcrossCallsAndNeverReplacesIt)
{
    placeDisk();
    const MachineConfiguration first = controller->makeConfiguration();
    const std::string storedIdentifier = readText(workspace / "machine-id");
    // A second controller on the same workspace has no memory of the first, so equal values prove
    // that the identity is read back from the files.
    const MachineConfiguration second = makeController()->makeConfiguration();
    EXPECT_EQ(first.platform->machineIdentifier, second.platform->machineIdentifier);
    EXPECT_EQ(first.networkDevices[0].macAddress, second.networkDevices[0].macAddress);
    EXPECT_EQ(readText(workspace / "mac-address"), first.networkDevices[0].macAddress.string());

    // A damaged identifier stops the start and the file keeps its bad content. Writing a fresh one
    // silently would give the installed guest a different machine.
    writeText(workspace / "machine-id", "not an identifier");
    EXPECT_EQ(failure(), "虚拟机标识损坏，已停止启动以保护现有环境。");
    EXPECT_EQ(readText(workspace / "machine-id"), "not an identifier");
    // The good identifier goes back first; otherwise the next failure would again be about the
    // identifier and not about the network address.
    writeText(workspace / "machine-id", storedIdentifier);

    const std::string address = first.networkDevices[0].macAddress.string();
    // The address must match exactly: even a trailing newline counts as damage, and it is not
    // trimmed or rewritten.
    writeText(workspace / "mac-address", address + "\n");
    EXPECT_EQ(failure(), "虚拟网卡配置损坏。");
    EXPECT_EQ(readText(workspace / "mac-address"), address + "\n");
}

TEST_F(VMControllerConfigurationTest, SharesAnExistingFolderAndSkipsAMissingOneWithALogLine)
{
    placeDisk();
    fs::create_directory(folder / "shared");
    VMSettings settings = controller->settings();
    settings.sharedFolder = (folder / "shared").string();
    controller->setSettings(settings);
    MachineConfiguration configuration = controller->makeConfiguration();
    ASSERT_EQ(configuration.directorySharingDevices.size(), 1U);
    EXPECT_EQ(configuration.directorySharingDevices[0].tag, "kelda-share");
    EXPECT_EQ(configuration.directorySharingDevices[0].share.directory.url, folder / "shared");
    EXPECT_FALSE(configuration.directorySharingDevices[0].share.directory.readOnly);

    // The share stays writable unless this flag is set, as the expectation above shows for the
    // default.
    settings.sharedReadOnly = true;
    controller->setSettings(settings);
    EXPECT_TRUE(
        controller->makeConfiguration().directorySharingDevices.at(0).share.directory.readOnly);

    // A path that does not exist and a path to a plain file are treated alike: the machine is
    // still configured, merely without the share.
    for (const fs::path& notAFolder : {folder / "gone", fileOfSize("plain-file", 10)}) {
        settings.sharedFolder = notAFolder.string();
        controller->setSettings(settings);
        const std::string before = log();
        EXPECT_TRUE(controller->makeConfiguration().directorySharingDevices.empty());
        // Only text added by this call is searched, hence the cut at the old length. The message
        // starts at offset 10 because the time takes eight characters and two spaces follow it.
        EXPECT_EQ(log()
                      .substr(before.size())
                      .find("共享文件夹不存在，本次不共享：" + notAFolder.string() + "\n"),
                  10U);
    }
}

TEST_F(VMControllerConfigurationTest, AddsTheMicrophoneStreamOnlyWhenAskedFor)
{
    placeDisk();
    VMSettings settings = controller->settings();
    settings.microphone = true;
    controller->setSettings(settings);
    const MachineConfiguration configuration = controller->makeConfiguration();
    const auto& streams = configuration.audioDevices.at(0).streams;
    // The output stream stays first and the microphone is appended, so index 0 means the same with
    // and without it.
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams[0].kind, VirtioSoundStreamConfiguration::Kind::output);
    EXPECT_EQ(streams[1].kind, VirtioSoundStreamConfiguration::Kind::input);
}

TEST_F(VMControllerConfigurationTest, FailsWhenTheSettingsCannotBeSaved)
{
    placeDisk();
    // A directory in the place of the settings file makes the write fail, whatever rights the test
    // runs with.
    fs::create_directory(workspace / "settings.json");
    EXPECT_THROW(controller->makeConfiguration(), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(workspace / "machine-id")); // everything before the save was done
}

TEST_F(VMControllerConfigurationTest, RefusesSettingsBeyondTheHost)
{
    placeDisk();
    VMSettings settings = controller->settings();
    // setSettings takes the value as it is; the check against the host happens when the
    // configuration is built.
    settings.cpus = 8;
    controller->setSettings(settings);
    EXPECT_EQ(failure(), "CPU 配置超出范围；请至少为宿主保留一个核心。");
}

} // namespace
} // namespace halcyon::test
