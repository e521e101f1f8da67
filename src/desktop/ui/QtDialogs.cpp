#include "desktop/ui/QtDialogs.h"

#include <QDir>
#include <QFileDialog>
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

QString caption(const QString& title, const QString& message)
{
    return message.isEmpty() ? title : title + QStringLiteral(" — ") + message;
}

} // namespace

std::optional<std::filesystem::path> QtDialogs::open(const OpenOptions& options)
{
    QFileDialog dialog(parent_, caption(options.title, options.message));
    if (options.folders && !options.files) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setOption(QFileDialog::ReadOnly, !options.canCreateFolders);
    if (!options.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, options.prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return firstChoice(dialog);
}

std::optional<std::filesystem::path> QtDialogs::save(const SaveOptions& options)
{
    QFileDialog dialog(parent_, caption(options.title, options.message));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(options.proposedName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return firstChoice(dialog);
}

void QtDialogs::warn(const QString& message, const QString& informativeText)
{
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent_);
    box.setInformativeText(informativeText);
    box.exec();
}

} // namespace halcyon
