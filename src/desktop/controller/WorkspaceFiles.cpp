/*
 * Checks or creates the files that a VM needs in its workspace directory. The identity files share
 * one pattern: an entry that exists is loaded, a missing one is generated and stored, and damaged
 * content raises an error instead of being replaced. The disk has separate steps for creating it
 * and for checking an existing one. Nothing is kept in memory between calls, so the directory
 * alone decides which path is taken.
 */
#include "desktop/controller/WorkspaceFiles.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/RegularFile.h"
#include "core/workspace/SparseDisk.h"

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

void createIdentityFile(const fs::path& path, std::string_view data)
{
    createFileOnce(path, [data](int descriptor, const fs::path& temporary) {
        std::size_t done = 0;
        // write() may store less than asked, so the loop goes on from what is done: 17 bytes can
        // go out as 10 and then 7. An interrupted call counts as 0 bytes and is repeated.
        while (done < data.size()) {
            const ssize_t written = ::write(descriptor, data.data() + done, data.size() - done);
            if (written < 0 && errno != EINTR)
                throwFileError("write", temporary, errno);
            done += written > 0 ? static_cast<std::size_t>(written) : 0;
        }
    });
}

} // namespace

void checkInstaller(const fs::path& installer)
{
    const SettingsError unusable("安装镜像不存在、不可读或文件不完整。");
    struct stat info {};
    if (::stat(installer.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a directory, which amounts to a missing
        // file. Other errors, such as a parent that may not be searched, keep the system's own
        // reason.
        if (errno == ENOENT || errno == ENOTDIR)
            throw unusable;
        throwFileError("stat", installer, errno);
    }
    // stat() follows links, so a link to a regular file is accepted. The limit itself is too
    // small: 1,048,576 bytes are refused, 1,048,577 pass.
    if (!S_ISREG(info.st_mode) || ::access(installer.c_str(), R_OK) != 0 ||
        static_cast<std::uintmax_t>(info.st_size) <= minimumInstallerSize)
        throw unusable;
}

void createDisk(const fs::path& directory, int diskGiB,
                const std::function<std::uintmax_t(const fs::path&)>& freeSpace)
{
    // For diskGiB = 40 this asks for 45 GiB, or 48,318,382,080 bytes. A sparse file takes up
    // little at first, so creating it would not reveal a volume too small for the disk once
    // filled.
    const auto needed = static_cast<std::uintmax_t>(diskGiB + 5) * gib;
    if (freeSpace(directory) < needed)
        throw SettingsError("磁盘空间不足：请为虚拟磁盘及宿主预留至少 " +
                            std::to_string(diskGiB + 5) + " GB。");

    if (!createSparseDisk(directory / diskFileName, static_cast<std::uint64_t>(diskGiB) * gib))
        throw SettingsError("无法创建虚拟磁盘。");
    syncDirectory(directory);
}

void checkDisk(const fs::path& directory)
{
    // The descriptor is not kept: opening is the whole check. O_RDWR makes it cover write access
    // as well.
    openOwnRegularFile(directory / diskFileName, O_RDWR);
}

MachineIdentifier loadOrCreateMachineIdentifier(const fs::path& directory)
{
    const fs::path path = directory / machineIdentifierFileName;
    if (entryExists(path)) {
        auto identifier = MachineIdentifier::fromDataRepresentation(
            readOwnRegularFile(path, FileLimit::identity));
        if (!identifier)
            throw SettingsError("虚拟机标识损坏，已停止启动以保护现有环境。");
        return *identifier;
    }
    MachineIdentifier identifier;
    // Stored before it is returned: if the write throws, no caller gets an identity that the next
    // start could not find again.
    createIdentityFile(path, identifier.dataRepresentation());
    return identifier;
}

EFIVariableStore loadOrCreateVariableStore(const fs::path& directory, const fs::path& emptyImage)
{
    const fs::path path = directory / efiStoreFileName;
    if (entryExists(path))
        return EFIVariableStore::open(path);
    return EFIVariableStore::create(path, emptyImage);
}

MACAddress loadOrCreateMACAddress(const fs::path& directory)
{
    const fs::path path = directory / macAddressFileName;
    if (entryExists(path)) {
        // The whole content, untrimmed: a trailing line end is not an address.
        auto address = MACAddress::fromString(readOwnRegularFile(path, FileLimit::identity));
        if (!address)
            throw SettingsError("虚拟网卡配置损坏。");
        return *address;
    }
    const MACAddress address = MACAddress::random();
    createIdentityFile(path, address.string());
    return address;
}

} // namespace halcyon::WorkspaceFiles
