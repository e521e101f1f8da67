#include "desktop/controller/WorkspaceFiles.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::WorkspaceFiles {
namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr std::uint64_t gib = 1ULL << 30;
constexpr std::uintmax_t minimumInstallerSize = 1ULL << 20;

// Follows links: an identity file reached through a link counts.
bool resolvesToEntry(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

[[noreturn]] void throwFileError(const char* operation, const fs::path& path, int error)
{
    throw fs::filesystem_error(operation, path, std::error_code(error, std::generic_category()));
}

} // namespace

void checkInstaller(const fs::path& installer)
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

void createDisk(const fs::path& directory, int diskGiB,
                const std::function<std::uintmax_t(const fs::path&)>& freeSpace)
{
    const auto needed = static_cast<std::uintmax_t>(diskGiB + 5) * gib;
    if (freeSpace(directory) < needed)
        throw SettingsError("磁盘空间不足：请为虚拟磁盘及宿主预留至少 " +
                            std::to_string(diskGiB + 5) + " GB。");

    // Sized under a hidden name and moved into place whole: a disk cut short by a crash or a
    // kill between creating and sizing it would otherwise be taken for the real one next time.
    const fs::path disk = directory / diskFileName;
    // Held until it has its name, so a leftover sweep never takes it.
    HeldTemporary held;
    try {
        held = createHeldTemporary(directory / ("." + std::string(diskFileName) + "-"), 0600);
    } catch (const fs::filesystem_error&) {
        throw SettingsError("无法创建虚拟磁盘。");
    }
    const UniqueFd& fd = held.descriptor;
    const fs::path& temporary = held.path;
    // Only the length is set: the file stays sparse and costs nothing until the guest writes.
    const char* operation = "chmod";
    int error = 0;
    if (::fchmod(fd.get(), 0600) != 0) {
        error = errno;
    } else if (::ftruncate(fd.get(), static_cast<off_t>(diskGiB) * static_cast<off_t>(gib)) != 0) {
        operation = "truncate";
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        throwFileError(operation, disk, error);
    }
    try {
        renameNoReplace(temporary, disk);
    } catch (const fs::filesystem_error& failure) {
        ::unlink(temporary.c_str());
        if (failure.code() == std::errc::file_exists)
            throw SettingsError("无法创建虚拟磁盘。");
        throw;
    }
    // Closing an empty, sparse file cannot lose data; its error is of no consequence.
}

MachineIdentifier loadOrCreateMachineIdentifier(const fs::path& directory)
{
    const fs::path path = directory / machineIdentifierFileName;
    if (resolvesToEntry(path)) {
        auto identifier = MachineIdentifier::fromDataRepresentation(readFile(path));
        if (!identifier)
            throw SettingsError("虚拟机标识损坏，已停止启动以保护现有环境。");
        return *identifier;
    }
    MachineIdentifier identifier;
    writeFileAtomically(path, identifier.dataRepresentation());
    return identifier;
}

EFIVariableStore loadOrCreateVariableStore(const fs::path& directory, const fs::path& emptyImage)
{
    const fs::path path = directory / efiStoreFileName;
    if (resolvesToEntry(path))
        return EFIVariableStore::open(path);
    return EFIVariableStore::create(path, emptyImage);
}

MACAddress loadOrCreateMACAddress(const fs::path& directory)
{
    const fs::path path = directory / macAddressFileName;
    if (resolvesToEntry(path)) {
        // The whole content, untrimmed: a trailing line end is not an address.
        auto address = MACAddress::fromString(readFile(path));
        if (!address)
            throw SettingsError("虚拟网卡配置损坏。");
        return *address;
    }
    const MACAddress address = MACAddress::random();
    writeFileAtomically(path, address.string());
    return address;
}

} // namespace halcyon::WorkspaceFiles
