#pragma once

#include <cstdint>
#include <filesystem>

namespace halcyon {

// Creates the private (0600) raw disk path of bytes bytes. Only its length is set: the file stays
// sparse and costs nothing until the guest writes. It is sized under a hidden name beside path
// (".disk.raw-..." for "disk.raw", held so that a leftover sweep never takes it) and moved into
// place whole, so a crash or a kill never leaves a half-made disk under the real name.
//
// False, leaving nothing behind, when the disk cannot be made there: the folder takes no new
// file, or something already is at path. Throws std::filesystem::filesystem_error naming path
// when the new file cannot be sized or moved into place.
[[nodiscard]] bool createSparseDisk(const std::filesystem::path& path, std::uint64_t bytes);

} // namespace halcyon
