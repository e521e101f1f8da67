#pragma once

#include "core/common/Errors.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace halcyon::UpdateArchive {

// Why an update archive was refused while unpacking. Its message names the entry.
class UnpackError final : public MessageError {
public:
    using MessageError::MessageError;
};

// Writes a zip archive of folder (an application bundle) whose top level is the folder's own
// name, keeping permissions and links. Throws on any failure; file system errors pass.
void create(const std::filesystem::path& folder, const std::filesystem::path& zipFile);

// Unpacks zipFile into destination (created 0700 when missing), keeping permissions. Refuses the
// whole archive (UnpackError) for an absolute path, a ".." component, a hard link, a link that
// leads out of destination (its target resolved through every link on its way), a device, pipe
// or socket, an entry the library would not write safely, or more than maxBytes of content in
// all. A stop request ends it between entries and between buffers with CancellationError. What
// was unpacked before a failure is left in place.
void extract(const std::filesystem::path& zipFile, const std::filesystem::path& destination,
             std::uint64_t maxBytes, const std::stop_token& stop = {});

} // namespace halcyon::UpdateArchive
