#pragma once

#include "platform/vm/EFIVariableStore.h"
#include "platform/vm/MACAddress.h"
#include "platform/vm/MachineIdentifier.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::platform {

struct GenericPlatformConfiguration {
    std::optional<MachineIdentifier> machineIdentifier;
};

struct EFIBootLoader {
    std::optional<EFIVariableStore> variableStore;
};

// A raw disk image file. Making one checks that the file can be opened as asked.
class DiskImageStorageDeviceAttachment {
public:
    // Throws the system's error when the image cannot be opened (for writing unless readOnly).
    DiskImageStorageDeviceAttachment(std::filesystem::path url, bool readOnly);
    const std::filesystem::path& url() const { return url_; }
    bool readOnly() const { return readOnly_; }

private:
    std::filesystem::path url_;
    bool readOnly_;
};

struct StorageDeviceConfiguration {
    enum class Kind { virtioBlock, usbMassStorage };
    Kind kind;
    DiskImageStorageDeviceAttachment attachment;
};

struct NATNetworkDeviceAttachment {};

struct VirtioNetworkDeviceConfiguration {
    NATNetworkDeviceAttachment attachment;
    // A new device comes with a random locally administered address.
    MACAddress macAddress = MACAddress::random();
};

struct VirtioGraphicsScanoutConfiguration {
    int widthInPixels = 0;
    int heightInPixels = 0;
};

struct VirtioGraphicsDeviceConfiguration {
    std::vector<VirtioGraphicsScanoutConfiguration> scanouts;
};

struct SharedDirectory {
    std::filesystem::path url;
    bool readOnly = false;
};

struct SingleDirectoryShare {
    SharedDirectory directory;
};

struct VirtioFileSystemDeviceConfiguration {
    std::string tag;
    SingleDirectoryShare share;
};

struct VirtioSoundStreamConfiguration {
    // output: a host audio output sink (speaker); input: a host audio input source (microphone).
    enum class Kind { output, input };
    Kind kind;
};

struct VirtioSoundDeviceConfiguration {
    std::vector<VirtioSoundStreamConfiguration> streams;
};

struct USBKeyboardConfiguration {};
struct USBScreenCoordinatePointingDeviceConfiguration {};
struct VirtioEntropyDeviceConfiguration {};
struct VirtioTraditionalMemoryBalloonDeviceConfiguration {};
struct VirtioSocketDeviceConfiguration {};

// The host's limits a configuration is checked against.
struct MachineLimits {
    std::int64_t maximumCPUCount = 0;
    std::uint64_t maximumMemorySize = 0;
    std::filesystem::path firmware; // the boot firmware the VM runs
};

// Everything a VM is made of. Lists keep their order; the hypervisor gets exactly these devices.
struct MachineConfiguration {
    static constexpr std::int64_t minimumCPUCount = 1;
    static constexpr std::uint64_t minimumMemorySize = 128ULL << 20;

    std::int64_t cpuCount = 1;
    std::uint64_t memorySize = minimumMemorySize;
    std::optional<GenericPlatformConfiguration> platform;
    std::optional<EFIBootLoader> bootLoader;
    std::vector<StorageDeviceConfiguration> storageDevices;
    std::vector<VirtioNetworkDeviceConfiguration> networkDevices;
    std::vector<VirtioGraphicsDeviceConfiguration> graphicsDevices;
    std::vector<VirtioFileSystemDeviceConfiguration> directorySharingDevices;
    std::vector<VirtioSoundDeviceConfiguration> audioDevices;
    std::vector<USBKeyboardConfiguration> keyboards;
    std::vector<USBScreenCoordinatePointingDeviceConfiguration> pointingDevices;
    std::vector<VirtioEntropyDeviceConfiguration> entropyDevices;
    std::vector<VirtioTraditionalMemoryBalloonDeviceConfiguration> memoryBalloonDevices;
    std::vector<VirtioSocketDeviceConfiguration> socketDevices;
    // Open descriptors that the VM's processes hold until the emulator has ended (the workspace's
    // lock), so whoever asks for the same lock learns that the disk is still in use. Not owned;
    // the VM takes its own copies when it is made.
    std::vector<int> heldDescriptors;

    // Throws VirtualMachineError naming the first problem: counts and sizes outside the host's
    // limits, a missing boot loader, variable store, firmware, disk image or shared directory.
    void validate(const MachineLimits& limits) const;
};

} // namespace halcyon::platform
