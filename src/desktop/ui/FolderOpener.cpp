/*
 * Hands a folder to the desktop through a replaceable function and, when that reports failure,
 * falls back to a message box that shows the path and can copy it. Nothing here keeps state
 * between calls.
 */
#include "desktop/ui/FolderOpener.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace halcyon {

bool openInFileManager(const std::filesystem::path& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void openOrShowPath(const FolderOpener& open, const std::filesystem::path& folder, QWidget* parent)
{
    if (open(folder))
        return;
    const QString path = QString::fromStdString(folder.string());
    auto* box = new QMessageBox(QMessageBox::Information, QString(),
                                QStringLiteral("没有可用的文件管理器来打开这个文件夹。"),
                                QMessageBox::NoButton, parent);
    // Nobody keeps a pointer to the box and it outlives this call, so it has to free itself when
    // it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("文件夹位置：") + path);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* copy = box->addButton(QStringLiteral("复制路径"), QMessageBox::ActionRole);
    QPushButton* done = box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    // Escape and the window's close button end it too.
    box->setEscapeButton(done);
    box->setDefaultButton(done);
    // The path is captured by value, since this function has already returned when the button is
    // clicked.
    QObject::connect(copy, &QPushButton::clicked, box,
                     [path] { QGuiApplication::clipboard()->setText(path); });
    // Opened, not run: the button that led here returns at once.
    box->open();
}

} // namespace halcyon
