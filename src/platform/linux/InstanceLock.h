#pragma once

#include "core/common/FileSystem.h"

#include <memory>
#include <string>

namespace halcyon::platform {

// Tells this copy of the application from any other copy of the same user: an exclusive flock
// on "<identifier>.lock" under the user's runtime folder, held while any owner keeps it. All
// owners in one process share one lock, so the process never counts as another copy itself.
class InstanceLock {
public:
    // The process's lock for identifier, taking it when nobody holds it; nothing when another
    // process holds it. Throws the system's error when the lock file cannot be opened.
    static std::shared_ptr<InstanceLock> acquire(const std::string& identifier);

    explicit InstanceLock(UniqueFd descriptor)
        : descriptor_(std::move(descriptor))
    {}

private:
    UniqueFd descriptor_;
};

} // namespace halcyon::platform
