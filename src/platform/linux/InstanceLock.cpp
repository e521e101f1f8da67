#include "platform/linux/InstanceLock.h"

#include "core/common/ErrorDescription.h"
#include "platform/UserPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>

namespace halcyon::platform {
namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<InstanceLock>> registry; // guarded by registryMutex

} // namespace

std::shared_ptr<InstanceLock> InstanceLock::acquire(const std::string& identifier)
{
    const std::lock_guard guard(registryMutex);
    if (auto held = registry[identifier].lock())
        return held;

    const std::filesystem::path folder = runtimeDirectory();
    createPrivateDirectories(folder);
    // The identifier comes from the bundle; keep it one plain file name.
    std::string name = identifier;
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    const std::filesystem::path path = folder / (name + ".lock");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        throwSystemError(errno, "open " + path.string());
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return nullptr;
        throwSystemError(errno, "flock " + path.string());
    }
    auto lock = std::make_shared<InstanceLock>(std::move(fd));
    registry[identifier] = lock;
    return lock;
}

} // namespace halcyon::platform
