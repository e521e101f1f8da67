#pragma once

#include <filesystem>
#include <string_view>

namespace halcyon {

namespace WorkspaceFolder {
// Entries of a workspace folder that several parts of the system name.
inline constexpr const char* diskFileName = "disk.raw";
inline constexpr const char* settingsFileName = "settings.json";
// Beside a workspace: the folder that a template download fills, this prefix and then the
// release's version.
inline constexpr std::string_view templateDownloadPrefix = ".vela-template-";
} // namespace WorkspaceFolder

// Refuses a workspace folder that someone else could change under the application: one owned
// by another user, or writable by its group or by others (they could swap its disk or identity
// files for links to files of this user). Throws SettingsError saying which; the system's
// error when the folder cannot be looked at. A link to a folder counts as that folder.
void checkWorkspaceFolder(const std::filesystem::path& directory);

} // namespace halcyon
