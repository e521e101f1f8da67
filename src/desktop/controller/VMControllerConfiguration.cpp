// Building the VM configuration from the workspace directory and the settings.
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "desktop/controller/VMController.h"
#include "platform/HostInfo.h"
#include "platform/vm/QemuInstallation.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;
using namespace platform;

namespace {

// A 64-bit constant, so products with the settings' GiB counts are worked out in 64 bits.
constexpr std::uint64_t gib = 1ULL << 30;
// The size test uses <=, so a file of exactly 1,048,576 bytes is still refused and one byte more
// passes.
constexpr std::uintmax_t minimumInstallerSize = 1ULL << 20;

constexpr const char* machineIdentifierFileName = "machine-id";
constexpr const char* efiStoreFileName = "efi-store";
constexpr const char* macAddressFileName = "mac-address";

// Follows links: an identity file reached through a link counts.
bool resolvesToEntry(const fs::path& path)
{
    // With an error_code argument the query does not throw. A link whose target is gone gives
    // false.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The error number is passed in, not read from errno here, so a caller can save it before cleanup
// calls overwrite it.
[[noreturn]] void throwFileError(const char* operation, const fs::path& path, int error)
{
    throw fs::filesystem_error(operation, path, std::error_code(error, std::generic_category()));
}

// The first start stores a fresh identity and later starts read the same one back, which is how
// the guest keeps seeing the same machine.
MachineIdentifier loadOrCreateMachineIdentifier(const fs::path& path)
{
    if (resolvesToEntry(path)) {
        auto identifier = MachineIdentifier::fromDataRepresentation(readFile(path));
        // Never replaced: a new identity would make the guest a different machine.
        if (!identifier)
            throw SettingsError("虚拟机标识损坏，已停止启动以保护现有环境。");
        return *identifier;
    }
    MachineIdentifier identifier;
    writeFileAtomically(path, identifier.dataRepresentation());
    return identifier;
}

// An existing store is opened, so what the guest's firmware saved in it survives restarts. Only a
// workspace without one gets a copy based on the firmware's variable template.
EFIVariableStore loadOrCreateVariableStore(const fs::path& path)
{
    if (resolvesToEntry(path))
        return EFIVariableStore::open(path);
    return EFIVariableStore::create(path, QemuInstallation::firmwareDirectory() / "AAVMF_VARS.fd");
}

// A new device configuration already carries an address. The first start saves that address and
// later starts put the saved one in its place, so the guest's network card stays the same.
VirtioNetworkDeviceConfiguration makeNetworkDevice(const fs::path& path)
{
    VirtioNetworkDeviceConfiguration device;
    if (resolvesToEntry(path)) {
        // The whole content, untrimmed: a trailing line end is not an address.
        auto address = MACAddress::fromString(readFile(path));
        if (!address)
            throw SettingsError("虚拟网卡配置损坏。");
        device.macAddress = *address;
    } else {
        writeFileAtomically(path, device.macAddress.string());
    }
    return device;
}

} // namespace

// Tells two kinds of failure apart: a file that cannot serve as an installer gives the message for
// the user, while any other stat error is thrown with its system error code. stat follows links,
// so a link to an ISO is accepted.
void VMController::checkInstaller(const fs::path& installer) const
{
    const SettingsError unusable("安装镜像不存在、不可读或文件不完整。");
    struct stat info {};
    if (::stat(installer.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw unusable;
        throwFileError("stat", installer, errno);
    }
    if (!S_ISREG(info.st_mode) || ::access(installer.c_str(), R_OK) != 0 ||
        static_cast<std::uintmax_t>(info.st_size) <= minimumInstallerSize)
        throw unusable;
}

// Makes an empty disk, which is why an installer is required: nothing else could boot from it.
// Space is checked before the file is created, so a refusal there leaves nothing behind.
void VMController::createDisk()
{
    if (!installer_)
        throw SettingsError("首次使用请先选择 ARM64 Linux 安装 ISO。");
    const std::uintmax_t free = freeSpace_ ? freeSpace_(directory_) : availableSpace(directory_);
    // The file is sparse, but the guest may fill it later, so the full size plus 5 GiB must be
    // free now. A 64 GiB disk needs 69 GiB, or 74,088,185,856 bytes.
    const auto needed = static_cast<std::uintmax_t>(settings_.diskGiB + 5) * gib;
    if (free < needed)
        throw SettingsError("磁盘空间不足：请为虚拟磁盘及宿主预留至少 " +
                            std::to_string(settings_.diskGiB + 5) + " GB。");

    const fs::path disk = directory_ / diskFileName;
    {
        // O_EXCL makes the call fail if the name already exists, so a disk that is already there
        // is never opened or emptied here. Mode 0600 keeps the file to its owner.
        const UniqueFd created(::open(disk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!created)
            throw SettingsError("无法创建虚拟磁盘。");
    }
    // Only the length is set: the file stays sparse and costs nothing until the guest writes.
    const char* operation = "open";
    // Saved at the point of failure, because closing the descriptor at the end of the block may
    // change errno.
    int error = 0;
    {
        const UniqueFd fd(::open(disk.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) {
            error = errno;
        } else if (::ftruncate(fd.get(), static_cast<off_t>(settings_.diskGiB) *
                                             static_cast<off_t>(gib)) != 0) {
            operation = "truncate";
            error = errno;
        }
        // Closing an empty, sparse file cannot lose data; its error is of no consequence.
    }
    if (error != 0) {
        // The disk must not stay behind without its length, since a later start creates a disk
        // only when none exists. A failed removal is ignored so that the first error is the one
        // reported.
        std::error_code ignored;
        fs::remove(disk, ignored);
        throwFileError(operation, disk, error);
    }
}

// Runs the checks that change nothing first, then creates the missing files, then assembles the
// devices. Files created on the way are kept when a later step throws, and the next call picks
// them up.
MachineConfiguration VMController::makeConfiguration()
{
    if (!virtualizationSupported())
        throw SettingsError("此电脑不支持 Apple 虚拟化。");
    settings_.validate(host_.logicalProcessors(), host_.physicalMemory());
    if (installer_)
        checkInstaller(*installer_);
    if (!diskExists())
        createDisk();

    MachineConfiguration configuration;
    configuration.cpuCount = settings_.cpus;
    configuration.memorySize = static_cast<std::uint64_t>(settings_.memoryGiB) * gib;
    configuration.platform = GenericPlatformConfiguration{
        loadOrCreateMachineIdentifier(directory_ / machineIdentifierFileName)};
    configuration.bootLoader =
        EFIBootLoader{loadOrCreateVariableStore(directory_ / efiStoreFileName)};

    // The workspace disk is attached writable and comes first; the installer follows as a
    // read-only USB device, and only while one is chosen.
    configuration.storageDevices.push_back(
        {StorageDeviceConfiguration::Kind::virtioBlock,
         DiskImageStorageDeviceAttachment(directory_ / diskFileName, false)});
    if (installer_)
        configuration.storageDevices.push_back(
            {StorageDeviceConfiguration::Kind::usbMassStorage,
             DiskImageStorageDeviceAttachment(*installer_, true)});

    configuration.networkDevices.push_back(makeNetworkDevice(directory_ / macAddressFileName));
    configuration.graphicsDevices.push_back({{{1440, 900}}});

    // A missing folder is not an error: the VM starts without the share and the log says so.
    // Without an explicit setting the share is writable.
    if (const auto& folder = settings_.sharedFolder) {
        std::error_code ignored;
        if (fs::is_directory(*folder, ignored)) {
            configuration.directorySharingDevices.push_back(
                {std::string(VMSettings::shareTag),
                 {{*folder, settings_.sharedReadOnly.value_or(false)}}});
        } else {
            record(QStringLiteral("共享文件夹不存在，本次不共享：") +
                   QString::fromStdString(*folder));
        }
    }

    VirtioSoundDeviceConfiguration sound{{{VirtioSoundStreamConfiguration::Kind::output}}};
    // The microphone stream is added only when the setting is present and true; sound output is
    // always there.
    if (settings_.microphone.value_or(false))
        sound.streams.push_back({VirtioSoundStreamConfiguration::Kind::input});
    configuration.audioDevices.push_back(sound);

    configuration.keyboards.emplace_back();
    configuration.pointingDevices.emplace_back();
    configuration.entropyDevices.emplace_back();
    configuration.memoryBalloonDevices.emplace_back();
    configuration.socketDevices.emplace_back();

    // Comes before the settings are written, so a configuration that is rejected with an exception
    // does not reach the settings file.
    configuration.validate({host_.logicalProcessors(), host_.physicalMemory(),
                            QemuInstallation::firmwareDirectory() / "AAVMF_CODE.fd"});
    writeFileAtomically(directory_ / settingsFileName, settings_.toJson());
    return configuration;
}

} // namespace halcyon
