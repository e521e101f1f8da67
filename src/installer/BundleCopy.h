#pragma once

#include <filesystem>

namespace halcyon::installer::BundleCopy {

// Copies the bundle folder from to the new path to, entry by entry: folders, regular files and
// links, each with exactly the permission bits it has at from (whatever the process's umask), so
// that the copy matches the seal of what it copies. A folder gets its mode once it is filled,
// so a read-only one can be copied too. Anything else (a device, a FIFO) or an entry that
// cannot be read throws filesystem_error; to must not exist yet. Flushed to stable storage.
void copy(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace halcyon::installer::BundleCopy
