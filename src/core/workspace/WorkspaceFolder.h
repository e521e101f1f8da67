#pragma once

#include <filesystem>

namespace halcyon {

// Refuses a workspace folder that someone else could change under the application: one owned
// by another user, or writable by its group or by others (they could swap its disk or identity
// files for links to files of this user). Throws SettingsError saying which; the system's
// error when the folder cannot be looked at. A link to a folder counts as that folder.
void checkWorkspaceFolder(const std::filesystem::path& directory);

} // namespace halcyon
