#pragma once

#include "core/common/FileSystem.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace halcyon {

// Files of the user's own that the application reads or hands to the emulator by name (a
// workspace's disk, firmware store, identity files and lock), opened so that a name cannot lead
// elsewhere: never through a link, never blocking on a FIFO or a device, and only when fstat
// shows a regular file of this user.

// Opens path with flags (O_RDONLY or O_RDWR, optionally O_CREAT for a new empty file of mode
// 0600) plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, and checks the entry. A link, anything but a
// regular file, or a file of another user is refused with a SettingsError that names the file
// and says why, before anything is read; other failures pass on the system's error. The
// descriptor is blocking again when it is returned.
UniqueFd openOwnRegularFile(const std::filesystem::path& path, int flags);

// The whole content of the file openOwnRegularFile(path, O_RDONLY) gives, refused with
// FileRefusedError (EFBIG) when it holds more than maximum bytes.
std::string readOwnRegularFile(const std::filesystem::path& path, std::size_t maximum);

// Creates the file path, mode 0600, with what fill writes to its descriptor, and never replaces
// anything there: it is made whole under a temporary name, "<name>.tmp-*" (held, so a leftover
// sweep leaves it alone), flushed, linked into place (EEXIST when path exists, a link included) and
// its folder flushed, so the new name survives a power loss. Throws filesystem_error or what fill
// throws; nothing is left behind then.
void createFileOnce(
    const std::filesystem::path& path,
    const std::function<void(int descriptor, const std::filesystem::path& temporary)>& fill);

// Flushes a folder's entries to stable storage, so that a name just created survives a power
// loss. Throws filesystem_error.
void syncDirectory(const std::filesystem::path& directory);

} // namespace halcyon
