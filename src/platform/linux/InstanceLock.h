#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace halcyon::platform {

// Tells this copy of the application from any other copy of the same user: an exclusive flock
// on "<identifier>.lock" in the user's runtime folder, held while any owner keeps it.
class InstanceLock {
public:
    explicit InstanceLock(UniqueFd descriptor)
        : descriptor_(std::move(descriptor))
    {}

private:
    UniqueFd descriptor_;
};

// The instance locks a process takes, one per identifier, shared by all their owners, so the
// process never counts as another copy itself. Made by the composition that takes the locks, and
// kept by it for as long as it may take one.
class InstanceLockRegistry {
public:
    // folder: the user's runtime folder, where the lock files are.
    explicit InstanceLockRegistry(std::filesystem::path folder)
        : folder_(std::move(folder))
    {}

    // The process's lock for identifier, taking it when nobody holds it; nothing when another
    // process holds it. Throws the system's error when the lock file cannot be opened. Any thread.
    std::shared_ptr<InstanceLock> acquire(const std::string& identifier);

private:
    const std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<InstanceLock>> held_; // guarded by mutex_
};

} // namespace halcyon::platform
