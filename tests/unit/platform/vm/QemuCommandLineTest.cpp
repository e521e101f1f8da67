/*
 * Builds a virtual machine configuration and a set of launch values, turns them into an emulator
 * command line and compares the text. The fixture sets up a typical installed machine; a test
 * changes configuration or launch and then calls rendered(), which reads both afresh. One test
 * pins the whole command line, order included, while the others look for fragments that must or
 * must not be there. No emulator is started, so paths and descriptor numbers serve as plain
 * values.
 */
#include "platform/linux/vm/QemuCommandLine.h"

#include "platform/vm/MachineConfiguration.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace platform;

// Holds the machine that the tests start from: one disk, one network card, output-only sound and a
// socket device that has no guest address yet. The expected text in the first test depends on all
// of these values, so a change in the constructor has to be matched there.
class QemuCommandLineTest : public testing::Test {
protected:
    QemuCommandLineTest()
    {
        for (const char* name : {"disk.raw", "efi-store", "installer.iso"})
            writeText(folder / name, "x");
        // The comma in the name is deliberate. The emulator separates options by commas, and the
        // second test expects this one doubled.
        fs::create_directory(folder / "share, with comma");
        configuration.cpuCount = 2;
        // The size is in bytes: 4ULL << 30 is 4294967296, which the command line gives as 4096M.
        // The shift needs a 64-bit operand, since the result does not fit in 32 bits.
        configuration.memorySize = 4ULL << 30;
        configuration.platform = GenericPlatformConfiguration{
            MachineIdentifier({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02,
                               0x03, 0x04, 0x05, 0x06, 0x07})};
        configuration.bootLoader = EFIBootLoader{EFIVariableStore::open(folder / "efi-store")};
        configuration.storageDevices.push_back(
            {StorageDeviceConfiguration::Kind::virtioBlock,
             DiskImageStorageDeviceAttachment(folder / "disk.raw", false)});
        configuration.networkDevices.push_back(
            {{}, MACAddress({0x02, 0xab, 0xcd, 0xef, 0x01, 0x23})});
        configuration.graphicsDevices.push_back({{{1440, 900}}});
        configuration.audioDevices.push_back({{{VirtioSoundStreamConfiguration::Kind::output}}});
        configuration.keyboards.emplace_back();
        configuration.pointingDevices.emplace_back();
        configuration.entropyDevices.emplace_back();
        configuration.memoryBalloonDevices.emplace_back();
        configuration.socketDevices.emplace_back();
        // The descriptor numbers need not be open here, as they just have to turn up in the right
        // arguments: 3 in the -netdev stream, 4 in the console chardev, 5 and 6 together in fdset
        // 1, and 7 in fdset 2.
        launch = {.executable = "/usr/bin/qemu-system-aarch64",
                  .firmwareCode = "/usr/share/AAVMF/AAVMF_CODE.fd",
                  .kvm = false,
                  .vsockGuestCID = std::nullopt,
                  .audioBackend = "spice",
                  .networkDescriptors = {3},
                  .consoleDescriptor = 4,
                  .variableStore = {5, 6},
                  .storage = {{7}},
                  .shareSecurityModels = {},
                  .qmpSocket = "/run/vm/qmp.sock",
                  .spiceSocket = "/run/vm/spice.sock"};
    }

    // The command line, one argument per line, the temporary folder written as "<dir>".
    std::string rendered() const
    {
        std::string text;
        for (const auto& argument : qemuCommandLine(configuration, launch)) {
            std::string line = argument;
            // The search restarts from the beginning after each replacement and ends because
            // "<dir>" does not contain the folder's path. Without it the expected text would
            // change with the temporary folder's name on every run.
            for (std::size_t at; (at = line.find(folder.path().string())) != std::string::npos;)
                line.replace(at, folder.path().string().size(), "<dir>");
            text += line + "\n";
        }
        return text;
    }

    // Declared before the configuration, so the files it names are there when it is filled in and
    // are removed after it is destroyed.
    TemporaryDirectory folder;
    MachineConfiguration configuration;
    QemuLaunch launch;
};

TEST_F(QemuCommandLineTest, GivesTheFullCommandLineOfAnInstalledWorkspace)
{
    // Compares the complete text, so an added, dropped or moved argument fails here. The socket
    // device leaves no trace in it, because vsockGuestCID is empty.
    EXPECT_EQ(rendered(), R"(/usr/bin/qemu-system-aarch64
-nodefaults
-no-user-config
-sandbox
on,obsolete=deny,elevateprivileges=deny,spawn=deny,resourcecontrol=deny
-S
-machine
virt,gic-version=max
-accel
tcg
-cpu
max,pauth-impdef=on,sve=off
-smp
2
-m
4096M
-uuid
12345678-9abc-4def-8001-020304050607
-boot
menu=on,splash-time=0
-drive
if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/AAVMF/AAVMF_CODE.fd
-add-fd
fd=5,set=1
-add-fd
fd=6,set=1
-drive
if=pflash,format=raw,unit=1,file=/dev/fdset/1
-device
qemu-xhci,id=usb
-add-fd
fd=7,set=2
-drive
if=none,id=disk0,format=raw,file=/dev/fdset/2
-device
virtio-blk-pci,drive=disk0
-netdev
stream,id=net0,addr.type=fd,addr.str=3
-device
virtio-net-pci,netdev=net0,mac=02:ab:cd:ef:01:23,romfile=
-device
virtio-gpu-pci,max_outputs=1,xres=1440,yres=900
-audiodev
spice,id=audio0
-device
intel-hda
-device
hda-output,audiodev=audio0
-device
usb-kbd,bus=usb.0
-device
usb-tablet,bus=usb.0
-device
virtio-rng-pci
-device
virtio-balloon-pci
-spice
unix=on,addr=/run/vm/spice.sock,disable-ticketing=on
-device
virtio-serial-pci
-chardev
spicevmc,id=vdagent,name=vdagent
-device
virtserialport,chardev=vdagent,name=com.redhat.spice.0
-display
none
-chardev
socket,id=console,fd=4
-serial
chardev:console
-chardev
socket,id=monitor,path=/run/vm/qmp.sock
-mon
chardev=monitor,mode=control
)");
}

TEST_F(QemuCommandLineTest, AddsInstallerShareMicrophoneAndVsockAndDoublesCommasInValues)
{
    configuration.storageDevices.push_back(
        {StorageDeviceConfiguration::Kind::usbMassStorage,
         DiskImageStorageDeviceAttachment(folder / "installer.iso", true)});
    configuration.directorySharingDevices.push_back(
        {"kelda-share", {{folder / "share, with comma", true}}});
    // An input stream next to the output stream turns the expected hda-output into hda-duplex.
    configuration.audioDevices[0].streams.push_back({VirtioSoundStreamConfiguration::Kind::input});
    launch.vsockGuestCID = 1234;
    launch.kvm = true;
    launch.audioBackend = "pa";
    // An entry without descriptors, matching the second disk by position. That disk is therefore
    // expected with its path in file=, where the first disk goes through an fdset.
    launch.storage.emplace_back();
    launch.shareSecurityModels = {"mapped-file"};
    const std::string text = rendered();

    // A fragment runs across neighbouring arguments, as in "-device\nusb-storage,...", so it also
    // checks that an option is followed by its value and a drive by its device. Where the fragment
    // stands in the whole line is left open.
    for (const char* expected : {
             "-accel\nkvm\n-cpu\nhost\n",
             "-drive\nif=none,id=disk1,format=raw,file=<dir>/installer.iso,readonly=on\n"
             "-device\nusb-storage,bus=usb.0,removable=on,drive=disk1\n",
             "-fsdev\nlocal,id=share0,path=<dir>/share,, with comma,security_model=mapped-file,"
             "readonly=on\n-device\nvirtio-9p-pci,fsdev=share0,mount_tag=kelda-share\n",
             "-audiodev\npa,id=audio0\n-device\nintel-hda\n-device\nhda-duplex,audiodev=audio0\n",
             "-device\nvhost-vsock-pci,guest-cid=1234\n",
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

TEST_F(QemuCommandLineTest, LeavesTheSocketDeviceOutWithoutAGuestAddress)
{
    // The device is configured but has no address. Below it is the other way round, which shows
    // that both are needed.
    EXPECT_EQ(rendered().find("vhost-vsock"), std::string::npos);
    launch.vsockGuestCID = 7;
    configuration.socketDevices.clear();
    EXPECT_EQ(rendered().find("vhost-vsock"), std::string::npos);
}

} // namespace
} // namespace halcyon::test
