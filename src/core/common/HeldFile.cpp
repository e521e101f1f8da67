#include "core/common/HeldFile.h"

#include "core/common/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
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
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char characters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += characters[random() % (sizeof characters - 1)];
    return text;
}

bool lockWithoutWaiting(int fd)
{
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether path still names the file open at fd: a sweep may have removed it before we locked.
bool stillNamed(int fd, const fs::path& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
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
        if (lockWithoutWaiting(fd.get()) && stillNamed(fd.get(), path))
            return {std::move(fd), std::move(path)};
    }
    throwFileError("open", stem, EEXIST);
}

std::optional<UniqueFd> tryHoldLockFile(const fs::path& path)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Read-write: where flock is emulated with record locks (NFS), only that may lock.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            throwFileError("open", path, errno);
        if (!lockWithoutWaiting(fd.get()))
            return std::nullopt;
        if (stillNamed(fd.get(), path))
            return fd;
        // Removed or replaced while we locked it: the name is free again, try it afresh.
    }
    throwFileError("flock", path, EAGAIN);
}

bool removeIfUnheld(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    if (!lockWithoutWaiting(fd.get()) || !stillNamed(fd.get(), path))
        return false;
    // Still held while the name goes, so no creator can take it for its own meanwhile.
    return ::unlink(path.c_str()) == 0;
}

} // namespace halcyon
