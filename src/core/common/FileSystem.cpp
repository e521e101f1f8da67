#include "core/common/FileSystem.h"

#include "core/common/CancellationError.h"
#include "core/common/HeldFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;

void throwFileError(const char* operation, const fs::path& path, int errorNumber)
{
    throw fs::filesystem_error(operation, path,
                               std::error_code(errorNumber, std::generic_category()));
}

namespace {

void writeAll(int fd, std::string_view data, const fs::path& path)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("write", path, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view data, mode_t mode)
{
    // Held until it has its final name, so a leftover sweep never takes it.
    HeldTemporary temporary = createHeldTemporary(path.string() + ".tmp-", mode);
    try {
        writeAll(temporary.descriptor.get(), data, temporary.path);
        if (::fsync(temporary.descriptor.get()) != 0)
            throwFileError("fsync", temporary.path, errno);
        if (::rename(temporary.path.c_str(), path.c_str()) != 0)
            throwFileError("rename", path, errno);
    } catch (...) {
        ::unlink(temporary.path.c_str()); // best effort: the temporary file is ours alone
        throw;
    }
    // The data reached stable storage before the rename; closing cannot lose it now.
}

void writeFile(const fs::path& path, std::string_view data, mode_t mode)
{
    writeFileAt(AT_FDCWD, path, data, mode);
}

void writeFileAt(int directory, const fs::path& name, std::string_view data, mode_t mode)
{
    // Whatever is there goes first, so that a link planted at the name is never written through.
    if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT)
        throwFileError("unlink", name, errno);
    UniqueFd fd(::openat(directory, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd)
        throwFileError("open", name, errno);
    writeAll(fd.get(), data, name);
    if (::close(fd.release()) != 0)
        throwFileError("close", name, errno);
}

FileRefusedError::FileRefusedError(const fs::path& path, int errorNumber, std::string reason)
    : fs::filesystem_error("open", path, std::error_code(errorNumber, std::generic_category()))
    , reason_(std::move(reason))
{}

std::string FileRefusedError::description() const
{
    return "无法读取「" + path1().string() + "」：" + reason_ + "。";
}

namespace {

const char* kindName(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "命名管道";
    if (S_ISSOCK(mode))
        return "套接字";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "设备";
    if (S_ISDIR(mode))
        return "文件夹";
    if (S_ISLNK(mode))
        return "符号链接";
    return "特殊文件";
}

[[noreturn]] void refuseKind(const fs::path& path, mode_t mode)
{
    throw FileRefusedError(path, S_ISLNK(mode) ? ELOOP : EINVAL,
                           std::string("它是") + kindName(mode) + "，不是普通文件");
}

} // namespace

UniqueFd openRegularFileAt(int directory, const fs::path& name, Links links)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores the flag.
    const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(
        ::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow));
    if (!fd) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO), a link with O_NOFOLLOW gives ELOOP: say
        // what was found rather than the bare error.
        struct stat info {};
        if ((error == ENXIO || error == ELOOP) &&
            ::fstatat(directory, name.c_str(), &info,
                      links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
            !S_ISREG(info.st_mode))
            refuseKind(name, info.st_mode);
        throwFileError("open", name, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throwFileError("stat", name, errno);
    if (!S_ISREG(info.st_mode))
        refuseKind(name, info.st_mode);
    return fd;
}

UniqueFd openRegularFile(const fs::path& path, Links links)
{
    return openRegularFileAt(AT_FDCWD, path, links);
}

namespace {

[[noreturn]] void refuseSize(const fs::path& path, std::size_t maxBytes)
{
    throw FileRefusedError(path, EFBIG,
                           "它大于 " + std::to_string(maxBytes) + " 字节，不像是这里应有的文件");
}

} // namespace

std::string readFile(const fs::path& path, std::size_t maxBytes, const std::stop_token& stop)
{
    const UniqueFd fd = openRegularFile(path);
    return readOpenFile(fd.get(), path, maxBytes, stop);
}

std::string readOpenFile(int descriptor, const fs::path& path, std::size_t maxBytes,
                         const std::stop_token& stop)
{
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        refuseSize(path, maxBytes);
    std::string content;
    char buffer[65536];
    for (;;) {
        if (stop.stop_requested())
            throw CancellationError();
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("read", path, errno);
        }
        if (n == 0)
            break;
        // A file that grows while it is read (or reports no size, as /proc does) stops here.
        if (content.size() + static_cast<std::size_t>(n) > maxBytes)
            refuseSize(path, maxBytes);
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

bool isVolumeFull(const std::error_code& error)
{
    const std::error_condition condition = error.default_error_condition();
    return condition.category() == std::generic_category() &&
           (condition.value() == ENOSPC || condition.value() == EDQUOT);
}

void createPrivateDirectories(const fs::path& path)
{
    std::error_code error;
    if (fs::is_directory(path, error))
        return;
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path)
        createPrivateDirectories(parent);
    if (::mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(path, error)))
        throwFileError("mkdir", path, errno);
}

bool entryExists(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isRegularFile(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throwFileError("rename", to, errno);
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        throwFileError("rename", from, errno);
    if (S_ISDIR(info.st_mode)) {
        // mkdir claims the name; rename may then replace only that empty folder of ours.
        if (::mkdir(to.c_str(), 0700) != 0)
            throwFileError("rename", to, errno);
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int error = errno;
            ::rmdir(to.c_str()); // best effort: removes only a still empty placeholder
            throwFileError("rename", to, error);
        }
        return;
    }
    if (::link(from.c_str(), to.c_str()) != 0)
        throwFileError("rename", to, errno);
    if (::unlink(from.c_str()) != 0)
        throwFileError("rename", from, errno);
}

std::uintmax_t availableSpace(const fs::path& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        throwFileError("statvfs", path, errno);
    return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd()
{
    reset();
}

int UniqueFd::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) noexcept
{
    if (fd_ >= 0)
        ::close(fd_); // a close error on a descriptor we are discarding has no one to tell
    fd_ = fd;
}

} // namespace halcyon
