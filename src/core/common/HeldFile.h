#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace halcyon {

// Files that a leftover sweep must tell from files in use. Whoever makes a temporary file or a
// lock file holds an exclusive flock on it for as long as it needs the file; a sweep takes the
// same lock without waiting and removes only what it could lock, holding the lock while it
// removes. A creator that finds its new name gone once it holds the lock (a sweep came first)
// starts again under a fresh name, so a sweep never takes a live file.

struct HeldTemporary {
    UniqueFd descriptor; // open for writing, holding the file's lock
    std::filesystem::path path;
};

// A new file named stem followed by 12 random letters and digits (a stem of "dir/.disk.raw-"
// gives "dir/.disk.raw-a8Zq..."), created with mode and already held. Throws filesystem_error.
HeldTemporary createHeldTemporary(const std::string& stem, mode_t mode);

// The lock file at path (created 0600 when missing), held; nothing when someone else holds it.
// Throws filesystem_error when it cannot be opened or created.
std::optional<UniqueFd> tryHoldLockFile(const std::filesystem::path& path);

// Removes the regular file at path when it belongs to this user and nobody holds it; whether
// it did. Links and other kinds of entry are left alone.
bool removeIfUnheld(const std::filesystem::path& path);

} // namespace halcyon
