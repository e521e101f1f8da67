/*
 * Copies a tree by recursing from each entry to its children, with the lstat type choosing between
 * file, link and folder. Nothing that already exists at the target is overwritten. A failure
 * leaves as filesystem_error with the half-made tree still in place, so the caller has to remove
 * it. The last step flushes the whole file system before copy returns.
 */
#include "BundleCopy.h"

#include "core/common/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::installer::BundleCopy {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path)
{
    // Reads errno, so it has to be called straight after the call that failed.
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void copyFile(const fs::path& from, const fs::path& to, mode_t mode)
{
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        fail("open", from);
    const UniqueFd target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target)
        fail("open", to);
    // Each round moves at most 1 MiB and advances both file offsets: a file of 2.5 MiB takes at
    // least three rounds, then one that returns 0 and ends the loop.
    for (;;) {
        const ssize_t sent = ::sendfile(target.get(), source.get(), nullptr, 1 << 20);
        if (sent == 0)
            break;
        if (sent < 0 && errno != EINTR)
            fail("sendfile", to);
    }
    // The mode is set, not asked for at creation, where the umask would take bits away.
    if (::fchmod(target.get(), mode) != 0)
        fail("fchmod", to);
    if (::fsync(target.get()) != 0)
        fail("fsync", to);
}

void copyEntry(const fs::path& from, const fs::path& to)
{
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0)
        fail("lstat", from);
    const mode_t mode = status.st_mode & 07777;
    if (S_ISREG(status.st_mode)) {
        copyFile(from, to, mode);
    } else if (S_ISLNK(status.st_mode)) {
        if (::symlink(fs::read_symlink(from).c_str(), to.c_str()) != 0)
            fail("symlink", to);
    } else if (S_ISDIR(status.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0)
            fail("mkdir", to);
        for (const fs::directory_entry& entry : fs::directory_iterator(from))
            copyEntry(entry.path(), to / entry.path().filename());
        if (::chmod(to.c_str(), mode) != 0)
            fail("chmod", to);
    } else {
        // No system call failed here, so errno is set by hand for fail to report.
        errno = EINVAL;
        fail("copy", from);
    }
}

} // namespace

void copy(const fs::path& from, const fs::path& to)
{
    copyEntry(from, to);
    const UniqueFd folder(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::syncfs(folder.get()) != 0)
        fail("syncfs", to);
}

} // namespace halcyon::installer::BundleCopy
