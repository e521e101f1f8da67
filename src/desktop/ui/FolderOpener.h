#pragma once

#include <filesystem>
#include <functional>

class QWidget;

namespace halcyon {

// Shows a folder in the desktop's file manager; whether the desktop took the request (false:
// no file manager answers). The window uses the desktop's; tests record what would have been
// opened.
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;

bool openInFileManager(const std::filesystem::path& folder);

// Opens folder with open; when nothing could open it, shows its path over parent in a message
// with a button that copies the path, so that the user can go there another way.
void openOrShowPath(const FolderOpener& open, const std::filesystem::path& folder, QWidget* parent);

} // namespace halcyon
