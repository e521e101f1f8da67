#include "desktop/ui/QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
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

// The panel's message, inside it below its controls: a title bar cuts a long one short.
// Qt's own panel, since the desktop's cannot take a line of ours.
void showMessage(QFileDialog& dialog, const QString& message)
{
    if (message.isEmpty())
        return;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr)
        return;
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

std::optional<std::filesystem::path> QtDialogs::open(const OpenOptions& options)
{
    // The home folder, not the working directory a launcher happened to leave.
    FileOrFolderDialog dialog(parent_, options.title, QDir::homePath());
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
    showMessage(dialog, options.message);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return firstChoice(dialog);
}

std::optional<std::filesystem::path> QtDialogs::save(const SaveOptions& options)
{
    // What is saved is a new folder: the panel lists folders alone and has no file types. Qt's
    // own panel, as the desktop's offers no such kind.
    QFileDialog dialog(parent_, options.title,
                       options.folder.empty() ? QDir::homePath()
                                              : QString::fromStdString(options.folder.string()));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件夹名称："));
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
        if (auto* types = dialog.findChild<QWidget*>(QString::fromLatin1(name)))
            types->hide();
    }
    dialog.selectFile(options.proposedName);
    showMessage(dialog, options.message);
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
