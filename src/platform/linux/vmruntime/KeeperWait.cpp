/*
 * Finds out through /proc whether a keeper has a given file open, and if so waits for that process
 * to end. The file is identified by device and inode, then each process directory is narrowed down
 * by owner, program name and open descriptors. The wait polls a process descriptor together with
 * an eventfd that the stop token writes to, so an end, a stop request or the time limit each
 * finish it.
 */
#include "platform/linux/vmruntime/KeeperWait.h"

#include "core/common/FileSystem.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halcyon::platform::KeeperWait {
namespace fs = std::filesystem;
namespace {

// Accepts a /proc entry only if the whole name is a positive number: "123" gives 123, while
// "self", "12a" and "-5" give nothing.
std::optional<pid_t> processId(const std::string& name)
{
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// stat follows each link in the fd folder to the open file itself, so the match holds whatever
// path the process opened it by. A folder that cannot be read, or a process that ends meanwhile,
// counts as not holding it.
bool holds(const fs::path& process, const struct stat& file)
{
    std::error_code error;
    for (fs::directory_iterator entry(process / "fd", error), end; !error && entry != end;
         entry.increment(error)) {
        struct stat target {};
        if (::stat(entry->path().c_str(), &target) == 0 && target.st_dev == file.st_dev &&
            target.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// The process of this user running the keeper that holds file open.
std::optional<pid_t> keeperHolding(const struct stat& file)
{
    const uid_t user = ::getuid();
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::optional<pid_t> pid = processId(entry->path().filename().string());
        struct stat owner {};
        if (!pid || ::stat(entry->path().c_str(), &owner) != 0 || owner.st_uid != user)
            continue;
        std::error_code unreadable;
        const fs::path program = fs::read_symlink(entry->path() / "exe", unreadable);
        if (unreadable || program.filename() != keeperProgram)
            continue;
        if (holds(entry->path(), file))
            return pid;
    }
    return std::nullopt;
}

// Waits until the process behind pidfd ends, longest passes or stop is requested.
void waitForEnd(int pidfd, std::chrono::milliseconds longest, const std::stop_token& stop)
{
    // Declared before the stop callback and so destroyed after it: the callback cannot write to a
    // closed descriptor. If stop was already requested, the callback runs while being constructed
    // and the first poll returns at once.
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return;
    const std::stop_callback stopping(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });
    const auto deadline = std::chrono::steady_clock::now() + longest;
    for (;;) {
        // Recomputed on every round, so interrupted polls do not stretch the total wait beyond the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd watched[2] = {{pidfd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return;
    }
}

} // namespace

bool waitWhileHolding(const fs::path& file, std::chrono::milliseconds longest,
                      const std::function<void()>& found, const std::stop_token& stop)
{
    struct stat held {};
    if (::stat(file.c_str(), &held) != 0)
        return false;
    const std::optional<pid_t> keeper = keeperHolding(held);
    if (!keeper)
        return false;
    found();
    // Through syscall(): the C library's header for pidfd_open is not usable from C++ here.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *keeper, 0)));
    if (pidfd) // otherwise it has ended already
        waitForEnd(pidfd.get(), longest, stop);
    // True means that a keeper was found, not that it has ended: the wait may have run out or been
    // stopped.
    return true;
}

} // namespace halcyon::platform::KeeperWait
