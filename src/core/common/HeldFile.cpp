#include "core/common/HeldFile.h"

#include "core/common/FileLock.h"
#include "core/common/FileSystem.h"
#include "core/common/RandomBytes.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;
namespace {

// Enough tries for any number of sweeps racing one creator; each try is a fresh name.
constexpr int attempts = 64;

std::string randomCharacters()
{
    static constexpr char characters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::array<std::byte, 12> bytes{};
    fillRandomBytes(bytes);
    std::string text;
    for (const std::byte byte : bytes)
        text += characters[std::to_integer<unsigned>(byte) % (sizeof characters - 1)];
    return text;
}

// Whether path still names the file open at fd: a sweep may have removed it before we locked.
bool stillNamed(int fd, const fs::path& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// The file at path opened so that its lock can be taken. Where flock is emulated with record
// locks (NFS, some FUSE file systems) an exclusive lock needs a descriptor open for writing, as
// creators' are: opened read-only, a sweep could never lock, and so never remove, anything
// there. A file of ours made read-only is opened for reading, which a local flock still locks.
// Non-blocking, so that a FIFO put in the file's place cannot hang the sweep.
UniqueFd openToLock(const fs::path& path)
{
    constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), O_RDWR | flags));
    if (!fd && errno == EACCES)
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | flags));
    return fd;
}

} // namespace

HeldTemporary createHeldTemporary(const std::string& stem, mode_t mode)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fs::path path = stem + randomCharacters();
        UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            throwFileError("open", path, errno);
        }
        if (tryLockExclusive(fd.get()) && stillNamed(fd.get(), path))
            return {std::move(fd), std::move(path)};
    }
    throwFileError("open", stem, EEXIST);
}

std::optional<UniqueFd> tryHoldLockFile(const fs::path& path)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            throwFileError("open", path, errno);
        if (!tryLockExclusive(fd.get()))
            return std::nullopt;
        if (stillNamed(fd.get(), path))
            return fd;
        // Removed or replaced while we locked it: the name is free again, try it afresh.
    }
    throwFileError("flock", path, EAGAIN);
}

bool removeIfUnheld(const fs::path& path)
{
    const UniqueFd fd = openToLock(path);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    if (!tryLockExclusive(fd.get()) || !stillNamed(fd.get(), path))
        return false;
    // Still held while the name goes, so no creator can take it for its own meanwhile.
    return ::unlink(path.c_str()) == 0;
}

} // namespace halcyon
