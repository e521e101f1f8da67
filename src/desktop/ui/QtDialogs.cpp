#include "desktop/ui/QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace halcyon {
namespace {

std::optional<std::filesystem::path> firstChoice(const QFileDialog& dialog)
{
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return std::filesystem::path(files.front().toStdString());
}

// A panel in which both a folder and a file may be chosen. Qt's own dialog in folder mode lists
// files too but refuses them: here a chosen file is taken like a folder.
class FileOrFolderDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    bool takesFiles = false;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (takesFiles && chosen.size() == 1 && QFileInfo(chosen.front()).isFile()) {
            // Past the folder-mode check of QFileDialog::accept, which would refuse the file.
            QDialog::accept(); // NOLINT(bugprone-parent-virtual-call)
            return;
        }
        QFileDialog::accept();
    }
};

QString caption(const QString& title, const QString& message)
{
    return message.isEmpty() ? title : title + QStringLiteral(" — ") + message;
}

} // namespace

std::optional<std::filesystem::path> QtDialogs::open(const OpenOptions& options)
{
    // The home folder, not the working directory a launcher happened to leave.
    FileOrFolderDialog dialog(parent_, caption(options.title, options.message), QDir::homePath());
    if (options.folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, !options.files);
        // The desktop's own panels cannot take a file and a folder alike.
        dialog.setOption(QFileDialog::DontUseNativeDialog, options.files);
        dialog.takesFiles = options.files;
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setOption(QFileDialog::ReadOnly, !options.canCreateFolders);
    if (!options.nameFilters.isEmpty())
        dialog.setNameFilters(options.nameFilters);
    if (!options.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, options.prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return firstChoice(dialog);
}

std::optional<std::filesystem::path> QtDialogs::save(const SaveOptions& options)
{
    QFileDialog dialog(parent_, caption(options.title, options.message),
                       options.folder.empty() ? QDir::homePath()
                                              : QString::fromStdString(options.folder.string()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(options.proposedName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return firstChoice(dialog);
}

void QtDialogs::warn(const QString& message, const QString& informativeText)
{
    // Opened, not run: no event loop of its own holds up the caller (or an accessibility
    // action that led here) until the user has read it.
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informativeText);
    box->open();
}

void QtDialogs::announce(const QString& summary, const QString& body)
{
    if (notifier_ && !(parent_ && parent_->isActiveWindow()))
        notifier_->notify(summary, body);
}

} // namespace halcyon
