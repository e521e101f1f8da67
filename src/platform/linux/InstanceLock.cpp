/*
 * Takes an exclusive flock per identifier and shares it among the owners inside this process. The
 * registry holds weak pointers only, so it does not keep a lock alive itself; once the last owner
 * is gone, the next acquire opens and locks the file again.
 */
#include "platform/linux/InstanceLock.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace halcyon::platform {

std::shared_ptr<InstanceLock> InstanceLockRegistry::acquire(const std::string& identifier)
{
    const std::lock_guard guard(mutex_);
    // A second open of the same file would conflict with the flock this process already holds, so
    // a live lock has to be found before the file is touched.
    if (auto held = held_[identifier].lock())
        return held;

    createPrivateDirectories(folder_);
    // The identifier comes from the bundle; keep it one plain file name.
    std::string name = identifier;
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    const std::filesystem::path path = folder_ / (name + ".lock");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        throwSystemError(errno, "open " + path.string());
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // The lock is held through another open of the file, which is an expected answer and not
        // an error.
        if (errno == EWOULDBLOCK)
            return nullptr;
        throwSystemError(errno, "flock " + path.string());
    }
    auto lock = std::make_shared<InstanceLock>(std::move(fd));
    held_[identifier] = lock;
    return lock;
}

} // namespace halcyon::platform
