/*
 * Tests the file panels, warnings and desktop announcements behind the Dialogs interface, using
 * real Qt widgets. open() and save() block until their panel closes, so the answer has to be
 * arranged beforehand: a timer set before the call fires inside the panel's own event loop, finds
 * it as the active modal widget, and fills it in or rejects it. What the panel showed is copied
 * out at that moment, since it can no longer be looked up once the call returns. warn() is the
 * opposite case and has to return while its box is still open.
 */
#include "desktop/ui/QtDialogs.h"

#include "support/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace halcyon::test {
namespace {

// What a panel showed when it came up.
struct PanelSeen {
    QString title;
    QString message; // the text of its labels that holds "GB"
    // Both flags start as true, the opposite of what the test reading them expects, so it fails if
    // the panel was never looked at.
    bool fileTypesShown = true;
    bool listsFilesToo = true;
};

// Answers the next file panel by choosing path in it; what it shows goes to seen.
void choose(const std::filesystem::path& path, PanelSeen* seen = nullptr)
{
    // A zero timer runs at the next turn of the event loop, which is the one the panel starts.
    // path is captured by value because choose() has returned by then; seen has to live until the
    // panel has closed.
    QTimer::singleShot(0, qApp, [path, seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (seen != nullptr) {
            seen->title = dialog->windowTitle();
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->isVisible() && label->text().contains(QStringLiteral("GB")))
                    seen->message = label->text();
            }
            // This is the object name Qt gives the file type box in its own file dialog. A missing
            // box counts as not shown.
            const auto* types = dialog->findChild<QWidget*>(QStringLiteral("fileTypeCombo"));
            seen->fileTypesShown = types != nullptr && types->isVisible();
            seen->listsFilesToo = dialog->filter().testFlag(QDir::Files);
        }
        // The folder is set first, since the bare file name selected next is looked up in it.
        dialog->setDirectory(QString::fromStdString(path.parent_path().string()));
        dialog->selectFile(QString::fromStdString(path.filename().string()));
        // accept() is protected in QFileDialog but public in QDialog. Calling it through QDialog
        // still runs the file dialog's override, with its checks on the chosen path.
        QMetaObject::invokeMethod(dialog, &QDialog::accept);
        // A refused choice leaves the panel open: close it so the test goes on.
        if (dialog->isVisible())
            dialog->reject();
    });
}

TEST(QtDialogsTest, PanelForFilesAndFoldersTakesEither)
{
    TemporaryDirectory folder;
    const auto templateFolder = folder / "template";
    std::filesystem::create_directory(templateFolder);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // panel looks for it.
    std::ofstream(templateFolder / "manifest.json") << "{}";
    QtDialogs dialogs;
    const Dialogs::OpenOptions both{.title =
                                        QStringLiteral("选择模板文件夹，或其中的 manifest.json"),
                                    .message = {},
                                    .prompt = {},
                                    .files = true,
                                    .folders = true,
                                    .canCreateFolders = false,
                                    .nameFilters = {}};

    choose(templateFolder / "manifest.json");
    EXPECT_EQ(dialogs.open(both), templateFolder / "manifest.json");
    choose(templateFolder);
    EXPECT_EQ(dialogs.open(both), templateFolder);

    // A folder-only panel still refuses a file.
    auto foldersOnly = both;
    foldersOnly.files = false;
    choose(templateFolder / "manifest.json");
    // The panel refuses the file and stays open, choose() then rejects it, and a rejected panel
    // gives nullopt.
    EXPECT_EQ(dialogs.open(foldersOnly), std::nullopt);
}

TEST(QtDialogsTest, FilePanelOffersItsNameFiltersFirstOneChosen)
{
    QtDialogs dialogs;
    const QStringList filters{QStringLiteral("ISO 镜像 (*.iso *.ISO)"),
                              QStringLiteral("所有文件 (*)")};
    QStringList offered;
    QString selected;
    // Capturing by reference works here because open() does not return until this has run and
    // closed the panel.
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        offered = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        dialog->reject();
    });
    EXPECT_EQ(dialogs.open({.title = QStringLiteral("选择 ARM64 / aarch64 Linux 安装 ISO"),
                            .message = {},
                            .prompt = {},
                            .files = true,
                            .folders = false,
                            .canCreateFolders = false,
                            .nameFilters = filters}),
              std::nullopt);
    // The filters have to arrive unchanged and in order, patterns included.
    EXPECT_EQ(offered, filters);
    EXPECT_EQ(selected, filters.front());
}

TEST(QtDialogsTest, ANewWorkspacesPlaceIsAFolderPanelWithItsMessageInside)
{
    TemporaryDirectory folder;
    std::ofstream(folder / "notes.txt") << "a file among the folders";
    QtDialogs dialogs;
    const Dialogs::SaveOptions options{
        .title = QStringLiteral("选择工作台保存位置"),
        .message = QStringLiteral("将下载约 4 GB 的预装模板，导入后占用约 20 GB。"),
        .proposedName = QStringLiteral("KeldaWorkspace"),
        .folder = folder.path()};
    PanelSeen seen;
    // Space does not exist yet: the panel has to accept a new name in an existing folder and
    // return the joined path.
    choose(folder / "Space", &seen);
    const auto chosen = dialogs.save(options);
    EXPECT_EQ(seen.title, options.title);
    // choose() finds the message by the "GB" in it, so a reworded message without those letters
    // would be recorded as empty.
    EXPECT_EQ(seen.message, options.message);
    EXPECT_FALSE(seen.fileTypesShown) << "a folder has no file type to choose";
    EXPECT_FALSE(seen.listsFilesToo);
    EXPECT_EQ(chosen, folder / "Space");
}

TEST(QtDialogsTest, AnOpenPanelShowsItsMessageInsideNotInTheTitle)
{
    TemporaryDirectory folder;
    QtDialogs dialogs;
    const Dialogs::OpenOptions options{
        .title = QStringLiteral("选择共享文件夹"),
        .message =
            QStringLiteral("虚拟机里在主目录的「Mac共享」里，不经过网络，约 1 GB 也可直接传给它。"),
        .prompt = {},
        .files = false,
        .folders = true,
        .canCreateFolders = true,
        .nameFilters = {}};
    PanelSeen seen;
    std::filesystem::create_directory(folder / "shared");
    choose(folder / "shared", &seen);
    // Only what the panel showed matters here, so the chosen path is dropped.
    std::ignore = dialogs.open(options);
    EXPECT_EQ(seen.title, options.title);
    EXPECT_EQ(seen.message, options.message);
}

// The end of long work is told through the desktop only while the window is not in front.
TEST(QtDialogsTest, AnnouncesThroughTheDesktopOnlyWhileTheWindowIsNotInFront)
{
    // Keeps the body of each notification, so the list tells both what was sent and how often. It
    // is declared before dialogs, which holds a pointer to it, and so is destroyed after it.
    struct RecordingNotifier final : platform::DesktopNotifier {
        QStringList bodies;
        void notify(const QString&, const QString& body) override { bodies.append(body); }
    } notifier;
    QWidget window;
    QtDialogs dialogs(&window);
    dialogs.setNotifier(&notifier);

    // The window has not been shown yet, so it cannot be in front and the notice has to go to the
    // desktop.
    dialogs.announce(QStringLiteral("岚桥澄明AI"), QStringLiteral("模板已导入，可以启动"));
    EXPECT_EQ(notifier.bodies, QStringList{QStringLiteral("模板已导入，可以启动")});

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    dialogs.announce(QStringLiteral("模板导入失败"), QStringLiteral("模板压缩文件校验失败。"));
    // Still the one entry from before: the second announcement added nothing while the window was
    // active.
    EXPECT_EQ(notifier.bodies.size(), 1);
}

TEST(QtDialogsTest, AWarningIsShownWithoutHoldingUpItsCaller)
{
    QWidget window;
    window.show();
    QtDialogs dialogs(&window);
    bool returned = false;
    // Let go of a warning that holds its caller, so that the test ends either way.
    QTimer::singleShot(3000, qApp, [&returned] {
        if (!returned && QApplication::activeModalWidget() != nullptr)
            QApplication::activeModalWidget()->close();
    });
    dialogs.warn(QStringLiteral("模板导入失败"), QStringLiteral("磁盘已满"));
    returned = true;
    // warn() has already returned, so finding the box here shows that it stays open by itself and
    // does not need its caller to wait.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("模板导入失败"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("磁盘已满"));
    // Closes the box so that it does not remain the active modal widget, which the other tests use
    // to find their panel.
    box->accept();
}

} // namespace
} // namespace halcyon::test
