#pragma once

#include <filesystem>
#include <functional>

namespace halcyon {

// Shows a folder in the desktop's file manager. The window uses the desktop's; tests record
// what would have been opened.
using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

void openInFileManager(const std::filesystem::path& folder);

} // namespace halcyon
