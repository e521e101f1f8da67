/*
 * Maps a workspace's settings and prepared parts onto one machine description, filling the device
 * lists in turn. The disk, network, display, sound output, input, entropy, balloon and socket
 * devices are put in unconditionally; the installer, shared folder and microphone depend on the
 * inputs.
 */
#include "desktop/controller/ConfigurationBuilder.h"

namespace halcyon {
using namespace platform;

MachineConfiguration buildConfiguration(const VMSettings& settings, const WorkspaceParts& parts)
{
    constexpr std::uint64_t gib = 1ULL << 30;
    MachineConfiguration configuration;
    configuration.cpuCount = settings.cpus;
    // The cast comes before the multiplication, so a setting of 4 gives 4294967296 bytes, which
    // would not fit in 32 bits.
    configuration.memorySize = static_cast<std::uint64_t>(settings.memoryGiB) * gib;
    configuration.platform = GenericPlatformConfiguration{parts.machineIdentifier};
    configuration.bootLoader = EFIBootLoader{parts.variableStore};

    configuration.storageDevices.push_back(
        {StorageDeviceConfiguration::Kind::virtioBlock, parts.disk});
    if (parts.installer)
        configuration.storageDevices.push_back(
            {StorageDeviceConfiguration::Kind::usbMassStorage, *parts.installer});

    VirtioNetworkDeviceConfiguration network;
    network.macAddress = parts.macAddress;
    configuration.networkDevices.push_back(network);
    configuration.graphicsDevices.push_back({{{1440, 900}}});

    // Both the setting and the directory are needed, so a vanished folder means no share, not a
    // dead path. With sharedReadOnly unset the share is writable.
    if (settings.sharedFolder && parts.sharedFolderPresent)
        configuration.directorySharingDevices.push_back(
            {std::string(VMSettings::shareTag),
             {{*settings.sharedFolder, settings.sharedReadOnly.value_or(false)}}});

    VirtioSoundDeviceConfiguration sound{{{VirtioSoundStreamConfiguration::Kind::output}}};
    if (settings.microphone.value_or(false))
        sound.streams.push_back({VirtioSoundStreamConfiguration::Kind::input});
    configuration.audioDevices.push_back(sound);

    configuration.keyboards.emplace_back();
    configuration.pointingDevices.emplace_back();
    configuration.entropyDevices.emplace_back();
    configuration.memoryBalloonDevices.emplace_back();
    configuration.socketDevices.emplace_back();
    return configuration;
}

} // namespace halcyon
