/*
 * Turns a folder's path into a file URL and has the desktop open it.
 */
#include "desktop/ui/FolderOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace halcyon {

void openInFileManager(const std::filesystem::path& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

} // namespace halcyon
