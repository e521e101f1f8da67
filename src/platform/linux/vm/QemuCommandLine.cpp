#include "platform/linux/vm/QemuCommandLine.h"

#include "platform/vm/MachineConfiguration.h"

#include <algorithm>

namespace halcyon::platform {
namespace {

// QEMU splits option values at commas; a comma inside a value is written twice, so that no
// path or tag can add options of its own.
std::string value(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped.push_back(c);
        if (c == ',')
            escaped.push_back(',');
    }
    return escaped;
}

std::string value(const std::filesystem::path& path)
{
    return value(path.string());
}

class Arguments {
public:
    void add(std::string option, std::string argument)
    {
        list.push_back(std::move(option));
        list.push_back(std::move(argument));
    }
    void flag(std::string option) { list.push_back(std::move(option)); }
    std::vector<std::string> list;
};

// The file option of a drive: the descriptors passed for it, as a descriptor set of its own
// (set), or its name.
std::string driveFile(Arguments& args, const PassedFile& file, int set,
                      const std::filesystem::path& name)
{
    if (file.empty())
        return value(name);
    for (const int descriptor : file)
        args.add("-add-fd", "fd=" + std::to_string(descriptor) + ",set=" + std::to_string(set));
    return "/dev/fdset/" + std::to_string(set);
}

void addStorage(Arguments& args, const MachineConfiguration& configuration,
                const QemuLaunch& launch)
{
    std::size_t index = 0;
    for (const auto& device : configuration.storageDevices) {
        const std::string id = "disk" + std::to_string(index);
        const auto& attachment = device.attachment;
        std::string options = "if=none,id=" + id + ",format=raw,file=";
        options +=
            driveFile(args, index < launch.storage.size() ? launch.storage[index] : PassedFile(),
                      2 + static_cast<int>(index), attachment.url());
        ++index;
        if (attachment.readOnly())
            options += ",readonly=on";
        args.add("-drive", options);
        if (device.kind == StorageDeviceConfiguration::Kind::virtioBlock)
            args.add("-device", "virtio-blk-pci,drive=" + id);
        else
            args.add("-device", "usb-storage,bus=usb.0,removable=on,drive=" + id);
    }
}

void addNetwork(Arguments& args, const MachineConfiguration& configuration,
                const QemuLaunch& launch)
{
    std::size_t index = 0;
    for (const auto& device : configuration.networkDevices) {
        const std::string id = "net" + std::to_string(index);
        // The guest's NAT runs outside the emulator, which only passes frames to it.
        args.add("-netdev", "stream,id=" + id + ",addr.type=fd,addr.str=" +
                                std::to_string(launch.networkDescriptors.at(index++)));
        // romfile= empty: the firmware's own driver boots it, no option ROM needed.
        args.add("-device", "virtio-net-pci,netdev=" + id + ",mac=" + device.macAddress.string() +
                                ",romfile=");
    }
}

void addGraphics(Arguments& args, const MachineConfiguration& configuration)
{
    for (const auto& device : configuration.graphicsDevices) {
        std::string options = "virtio-gpu-pci";
        if (!device.scanouts.empty()) {
            options += ",max_outputs=" + std::to_string(device.scanouts.size()) +
                       ",xres=" + std::to_string(device.scanouts.front().widthInPixels) +
                       ",yres=" + std::to_string(device.scanouts.front().heightInPixels);
        }
        args.add("-device", options);
    }
}

void addSharing(Arguments& args, const MachineConfiguration& configuration,
                const QemuLaunch& launch)
{
    std::size_t index = 0;
    for (const auto& device : configuration.directorySharingDevices) {
        const std::string& model = launch.shareSecurityModels.at(index);
        const std::string id = "share" + std::to_string(index++);
        const auto& directory = device.share.directory;
        args.add("-fsdev", "local,id=" + id + ",path=" + value(directory.url) + ",security_model=" +
                               value(model) + (directory.readOnly ? ",readonly=on" : ""));
        args.add("-device", "virtio-9p-pci,fsdev=" + id + ",mount_tag=" + value(device.tag));
    }
}

void addSound(Arguments& args, const MachineConfiguration& configuration, const QemuLaunch& launch)
{
    int index = 0;
    for (const auto& device : configuration.audioDevices) {
        const std::string id = "audio" + std::to_string(index++);
        const bool input =
            std::any_of(device.streams.begin(), device.streams.end(), [](const auto& stream) {
                return stream.kind == VirtioSoundStreamConfiguration::Kind::input;
            });
        args.add("-audiodev", value(launch.audioBackend) + ",id=" + id);
        args.add("-device", "intel-hda");
        args.add("-device", std::string(input ? "hda-duplex" : "hda-output") + ",audiodev=" + id);
    }
}

void addMachine(Arguments& args, const MachineConfiguration& configuration,
                const QemuLaunch& launch)
{
    args.flag("-nodefaults");
    args.flag("-no-user-config");
    // QEMU's seccomp filter: no obsolete system calls, no privilege changes, no new processes,
    // no changes to scheduling or resource limits.
    args.add("-sandbox", "on,obsolete=deny,elevateprivileges=deny,spawn=deny,resourcecontrol=deny");
    args.flag("-S");
    // GICv2, the default, stops at 8 processors.
    args.add("-machine", "virt,gic-version=max");
    if (launch.kvm) {
        args.add("-accel", "kvm");
        args.add("-cpu", "host");
    } else {
        // Emulating the architected pointer-authentication algorithm makes every kernel call
        // slow under TCG; the implementation-defined one is far cheaper. Without SVE, whose
        // scalable vectors TCG emulates lane by lane, compute in the guest ran 10-20 % faster
        // (bench/boot). TCG's default translation cache (1 GiB) and multi-threaded translation
        // stay: a smaller or larger cache measured no faster.
        args.add("-accel", "tcg");
        args.add("-cpu", "max,pauth-impdef=on,sve=off");
    }
    args.add("-smp", std::to_string(configuration.cpuCount));
    args.add("-m", std::to_string(configuration.memorySize >> 20) + "M");
    if (configuration.platform && configuration.platform->machineIdentifier)
        args.add("-uuid", configuration.platform->machineIdentifier->uuidText());
}

void addFirmware(Arguments& args, const MachineConfiguration& configuration,
                 const QemuLaunch& launch)
{
    // The firmware would otherwise wait seconds for a key press before booting.
    args.add("-boot", "menu=on,splash-time=0");
    args.add("-drive",
             "if=pflash,format=raw,unit=0,readonly=on,file=" + value(launch.firmwareCode));
    if (configuration.bootLoader && configuration.bootLoader->variableStore) {
        const std::string file = driveFile(args, launch.variableStore, 1,
                                           configuration.bootLoader->variableStore->url());
        args.add("-drive", "if=pflash,format=raw,unit=1,file=" + file);
    }
}

void addInputAndHelpers(Arguments& args, const MachineConfiguration& configuration,
                        const QemuLaunch& launch)
{
    for (std::size_t i = 0; i < configuration.keyboards.size(); ++i)
        args.add("-device", "usb-kbd,bus=usb.0");
    for (std::size_t i = 0; i < configuration.pointingDevices.size(); ++i)
        args.add("-device", "usb-tablet,bus=usb.0");
    for (std::size_t i = 0; i < configuration.entropyDevices.size(); ++i)
        args.add("-device", "virtio-rng-pci");
    for (std::size_t i = 0; i < configuration.memoryBalloonDevices.size(); ++i)
        args.add("-device", "virtio-balloon-pci");
    if (!configuration.socketDevices.empty() && launch.vsockGuestCID)
        args.add("-device", "vhost-vsock-pci,guest-cid=" + std::to_string(*launch.vsockGuestCID));
}

// The display, the console and the monitor: all sockets, none a window of the emulator's own.
void addChannels(Arguments& args, const QemuLaunch& launch)
{
    args.add("-spice", "unix=on,addr=" + value(launch.spiceSocket) + ",disable-ticketing=on");
    // The display agent's channel: the guest follows the window's size through it.
    args.add("-device", "virtio-serial-pci");
    args.add("-chardev", "spicevmc,id=vdagent,name=vdagent");
    args.add("-device", "virtserialport,chardev=vdagent,name=com.redhat.spice.0");
    args.add("-display", "none");
    args.add("-chardev", "socket,id=console,fd=" + std::to_string(launch.consoleDescriptor));
    args.add("-serial", "chardev:console");
    args.add("-chardev", "socket,id=monitor,path=" + value(launch.qmpSocket));
    args.add("-mon", "chardev=monitor,mode=control");
}

} // namespace

std::vector<std::string> qemuCommandLine(const MachineConfiguration& configuration,
                                         const QemuLaunch& launch)
{
    Arguments args;
    args.flag(launch.executable.string());
    addMachine(args, configuration, launch);
    addFirmware(args, configuration, launch);
    args.add("-device", "qemu-xhci,id=usb");
    addStorage(args, configuration, launch);
    addNetwork(args, configuration, launch);
    addGraphics(args, configuration);
    addSharing(args, configuration, launch);
    addSound(args, configuration, launch);
    addInputAndHelpers(args, configuration, launch);
    addChannels(args, launch);
    return std::move(args.list);
}

} // namespace halcyon::platform
