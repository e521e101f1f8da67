#include "core/common/FileSystem.h"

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

namespace {

[[noreturn]] void fail(const char* operation, const fs::path& path, int errorNumber)
{
    throw fs::filesystem_error(operation, path,
                               std::error_code(errorNumber, std::generic_category()));
}

void writeAll(int fd, std::string_view data, const fs::path& path)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", path, errno);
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
            fail("fsync", temporary.path, errno);
        if (::rename(temporary.path.c_str(), path.c_str()) != 0)
            fail("rename", path, errno);
    } catch (...) {
        ::unlink(temporary.path.c_str()); // best effort: the temporary file is ours alone
        throw;
    }
    // The data reached stable storage before the rename; closing cannot lose it now.
}

void writeFile(const fs::path& path, std::string_view data, mode_t mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd)
        fail("open", path, errno);
    writeAll(fd.get(), data, path);
    if (::close(fd.release()) != 0)
        fail("close", path, errno);
}

std::string readFile(const fs::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        fail("open", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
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
        fail("mkdir", path, errno);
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
        fail("rename", to, errno);
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        fail("rename", from, errno);
    if (S_ISDIR(info.st_mode)) {
        // mkdir claims the name; rename may then replace only that empty folder of ours.
        if (::mkdir(to.c_str(), 0700) != 0)
            fail("rename", to, errno);
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int error = errno;
            ::rmdir(to.c_str()); // best effort: removes only a still empty placeholder
            fail("rename", to, error);
        }
        return;
    }
    if (::link(from.c_str(), to.c_str()) != 0)
        fail("rename", to, errno);
    if (::unlink(from.c_str()) != 0)
        fail("rename", from, errno);
}

std::uintmax_t availableSpace(const fs::path& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        fail("statvfs", path, errno);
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
