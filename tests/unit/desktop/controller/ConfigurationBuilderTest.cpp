// The VM configuration of a workspace, built from its settings and parts, shown as the command
// line it launches: any change to a device shows here.
#include "desktop/controller/ConfigurationBuilder.h"

#include "platform/linux/vm/QemuCommandLine.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace platform;

// Each expected text is compared whole, so a device argument in the wrong place fails just as a
// wrong value does. The inputs are a settings object made in the test and the result of parts();
// rendered() adds launch values that stay the same, so the tests differ only by settings and
// parts.
class ConfigurationBuilderTest : public testing::Test {
protected:
    ConfigurationBuilderTest()
    {
        // One byte of content is enough: the expected text names the images by descriptor or path
        // and shows nothing of what they hold.
        for (const char* name : {"disk.raw", "efi-store", "installer.iso"})
            writeText(folder / name, "x");
    }

    // Whether the shared folder exists is a flag of its own, apart from the path in the settings,
    // so a test can name a folder and still declare it absent.
    WorkspaceParts parts(bool installer, bool sharedFolderPresent) const
    {
        // Stays empty without an installer, which leaves both the disk1 drive and its usb-storage
        // device out of the command line.
        std::optional<DiskImageStorageDeviceAttachment> iso;
        if (installer)
            iso.emplace(folder / "installer.iso", true);
        // The sixteen bytes come out as 12345678-9abc-4def-8001-020304050607 after -uuid, and the
        // six of the MAC address as mac=02:ab:cd:ef:01:23. They are fixed so that the expected
        // text can spell them out.
        return {MachineIdentifier({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02,
                                   0x03, 0x04, 0x05, 0x06, 0x07}),
                EFIVariableStore::open(folder / "efi-store"),
                DiskImageStorageDeviceAttachment(folder / "disk.raw", false),
                iso,
                MACAddress({0x02, 0xab, 0xcd, 0xef, 0x01, 0x23}),
                sharedFolderPresent};
    }

    // The command line of the configuration, one argument per line, the folder as "<dir>".
    std::string rendered(const MachineConfiguration& configuration) const
    {
        // Every descriptor has its own number, so a mix-up shows in the text: 3 is the network
        // stream, 4 the console, 5 the variable store in fdset 1 and 6 the first disk in fdset 2.
        // The second storage entry is empty, so the installer image is opened by path instead.
        // Both entries and the share's security model are also given when the configuration has
        // one disk and no share; they then leave no trace in the output.
        const QemuLaunch launch{.executable = "qemu-system-aarch64",
                                .firmwareCode = "CODE.fd",
                                .kvm = false,
                                .vsockGuestCID = 3,
                                .audioBackend = "spice",
                                .networkDescriptors = {3},
                                .consoleDescriptor = 4,
                                .variableStore = {5},
                                .storage = {{6}, {}},
                                .shareSecurityModels = {"mapped-xattr"},
                                .qmpSocket = "qmp.sock",
                                .spiceSocket = "spice.sock"};
        std::string text;
        for (std::string line : qemuCommandLine(configuration, launch)) {
            // The folder's path is replaced because a literal expected text cannot contain a
            // temporary name. The search restarts from the beginning after each replacement and
            // ends because "<dir>" does not contain the path.
            for (std::size_t at; (at = line.find(folder.path().string())) != std::string::npos;)
                line.replace(at, folder.path().string().size(), "<dir>");
            text += line + "\n";
        }
        return text;
    }

    TemporaryDirectory folder;
};

TEST_F(ConfigurationBuilderTest, AFirstInstallationWithShareAndMicrophone)
{
    // The 4 becomes -smp 4 and the 8 becomes 8192M (8 * 1024); the third value has no argument of
    // its own.
    VMSettings settings(4, 8, 64);
    // The non-ASCII name must reach path= byte for byte, without escaping.
    settings.sharedFolder = "/home/user/共享";
    settings.sharedReadOnly = true;
    // Selects hda-duplex, where the test without a microphone expects hda-output.
    settings.microphone = true;
    EXPECT_EQ(rendered(buildConfiguration(settings, parts(true, true))), R"(qemu-system-aarch64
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
4
-m
8192M
-uuid
12345678-9abc-4def-8001-020304050607
-boot
menu=on,splash-time=0
-drive
if=pflash,format=raw,unit=0,readonly=on,file=CODE.fd
-add-fd
fd=5,set=1
-drive
if=pflash,format=raw,unit=1,file=/dev/fdset/1
-device
qemu-xhci,id=usb
-add-fd
fd=6,set=2
-drive
if=none,id=disk0,format=raw,file=/dev/fdset/2
-device
virtio-blk-pci,drive=disk0
-drive
if=none,id=disk1,format=raw,file=<dir>/installer.iso,readonly=on
-device
usb-storage,bus=usb.0,removable=on,drive=disk1
-netdev
stream,id=net0,addr.type=fd,addr.str=3
-device
virtio-net-pci,netdev=net0,mac=02:ab:cd:ef:01:23,romfile=
-device
virtio-gpu-pci,max_outputs=1,xres=1440,yres=900
-fsdev
local,id=share0,path=/home/user/共享,security_model=mapped-xattr,readonly=on
-device
virtio-9p-pci,fsdev=share0,mount_tag=kelda-share
-audiodev
spice,id=audio0
-device
intel-hda
-device
hda-duplex,audiodev=audio0
-device
usb-kbd,bus=usb.0
-device
usb-tablet,bus=usb.0
-device
virtio-rng-pci
-device
virtio-balloon-pci
-device
vhost-vsock-pci,guest-cid=3
-spice
unix=on,addr=spice.sock,disable-ticketing=on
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
socket,id=monitor,path=qmp.sock
-mon
chardev=monitor,mode=control
)");
}

TEST_F(ConfigurationBuilderTest, AnInstalledWorkspaceWithDefaults)
{
    VMSettings settings(2, 4, 40);
    settings.sharedFolder = "/gone"; // not there: no share, whatever the settings say
    // Against the first installation, the disk1 drive with its usb-storage device and the fsdev
    // with its virtio-9p-pci device are gone, and 4 gives 4096M. The remaining devices keep their
    // order.
    EXPECT_EQ(rendered(buildConfiguration(settings, parts(false, false))), R"(qemu-system-aarch64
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
if=pflash,format=raw,unit=0,readonly=on,file=CODE.fd
-add-fd
fd=5,set=1
-drive
if=pflash,format=raw,unit=1,file=/dev/fdset/1
-device
qemu-xhci,id=usb
-add-fd
fd=6,set=2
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
-device
vhost-vsock-pci,guest-cid=3
-spice
unix=on,addr=spice.sock,disable-ticketing=on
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
socket,id=monitor,path=qmp.sock
-mon
chardev=monitor,mode=control
)");
}

TEST_F(ConfigurationBuilderTest, TheSameInputsGiveTheSameConfiguration)
{
    const VMSettings settings(2, 4, 40);
    // parts() is called anew for each side, so an identifier or address generated during building
    // would make the two texts differ.
    EXPECT_EQ(rendered(buildConfiguration(settings, parts(true, false))),
              rendered(buildConfiguration(settings, parts(true, false))));
}

} // namespace
} // namespace halcyon::test
