#pragma once

#include <filesystem>
#include <string>

namespace halcyon::platform {

// The 9p security model for sharing folder with a guest, so that the guest's owners, modes and
// special files never reach the host's files: "mapped-xattr" (kept in user extended attributes
// of the files) where the folder's file system has them, else "mapped-file" (kept in hidden
// ".virtfs_metadata" folders beside the files). Either way a guest's setuid, setgid or device
// node is a plain file of this user on the host.
std::string sharedFolderSecurityModel(const std::filesystem::path& folder);

} // namespace halcyon::platform
