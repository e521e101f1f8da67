#include "core/common/RegularFile.h"

#include "core/common/Errors.h"
#include "core/common/HeldFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;
namespace {

std::string quoted(const fs::path& path)
{
    return "「" + path.filename().string() + "」";
}

// Refuses what is not a regular file of this user; info from lstat or fstat.
void checkEntry(const fs::path& path, const struct stat& info)
{
    if (S_ISLNK(info.st_mode))
        throw SettingsError(quoted(path) + "是符号链接，为安全起见不会跟随它：" + path.string());
    if (!S_ISREG(info.st_mode))
        throw SettingsError(quoted(path) + "不是普通文件（可能是 FIFO、设备或目录），已拒绝使用：" +
                            path.string());
    if (info.st_uid != ::geteuid())
        throw SettingsError(quoted(path) + "属于其他用户，已拒绝使用：" + path.string());
}

} // namespace

UniqueFd openOwnRegularFile(const fs::path& path, int flags)
{
    // Looked at before it is opened: opening a device or a FIFO may already do something.
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    if (existed)
        checkEntry(path, before);
    else if (errno != ENOENT || (flags & O_CREAT) == 0)
        throwFileError("stat", path, errno);

    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP) { // became a link since
            struct stat link {};
            link.st_mode = S_IFLNK;
            checkEntry(path, link);
        }
        throwFileError("open", path, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throwFileError("stat", path, errno);
    checkEntry(path, info);
    if (existed && (info.st_dev != before.st_dev || info.st_ino != before.st_ino))
        throw SettingsError(quoted(path) + "在检查时被替换，已拒绝使用：" + path.string());
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        throwFileError("fcntl", path, errno);
    return fd;
}

std::string readOwnRegularFile(const fs::path& path, std::size_t maximum)
{
    const UniqueFd fd = openOwnRegularFile(path, O_RDONLY);
    return readOpenFile(fd.get(), path, maximum);
}

void createFileOnce(const fs::path& path,
                    const std::function<void(int descriptor, const fs::path& temporary)>& fill)
{
    // The sweep's pattern for a temporary file of path.
    const HeldTemporary held = createHeldTemporary(path.string() + ".tmp-", 0600);
    try {
        // The mode again: the one asked for at creation passed through the umask.
        if (::fchmod(held.descriptor.get(), 0600) != 0)
            throwFileError("chmod", held.path, errno);
        fill(held.descriptor.get(), held.path);
        if (::fsync(held.descriptor.get()) != 0)
            throwFileError("fsync", held.path, errno);
        // link() never replaces what is at path, on every file system.
        if (::link(held.path.c_str(), path.c_str()) != 0)
            throwFileError("link", path, errno);
    } catch (...) {
        ::unlink(held.path.c_str());
        throw;
    }
    ::unlink(held.path.c_str());
    syncDirectory(path.parent_path());
}

void syncDirectory(const fs::path& directory)
{
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        throwFileError("fsync", directory, errno);
}

} // namespace halcyon
