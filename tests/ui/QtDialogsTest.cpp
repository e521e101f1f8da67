#include "desktop/ui/QtDialogs.h"

#include "support/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace halcyon::test {
namespace {

// Answers the next file panel by choosing path in it.
void choose(const std::filesystem::path& path)
{
    QTimer::singleShot(0, qApp, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(path.parent_path().string()));
        dialog->selectFile(QString::fromStdString(path.filename().string()));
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
    EXPECT_EQ(dialogs.open(foldersOnly), std::nullopt);
}

TEST(QtDialogsTest, FilePanelOffersItsNameFiltersFirstOneChosen)
{
    QtDialogs dialogs;
    const QStringList filters{QStringLiteral("ISO 镜像 (*.iso *.ISO)"),
                              QStringLiteral("所有文件 (*)")};
    QStringList offered;
    QString selected;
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
    EXPECT_EQ(offered, filters);
    EXPECT_EQ(selected, filters.front());
}

// The end of long work is told through the desktop only while the window is not in front.
TEST(QtDialogsTest, AnnouncesThroughTheDesktopOnlyWhileTheWindowIsNotInFront)
{
    struct RecordingNotifier final : platform::DesktopNotifier {
        QStringList bodies;
        void notify(const QString&, const QString& body) override { bodies.append(body); }
    } notifier;
    QWidget window;
    QtDialogs dialogs(&window);
    dialogs.setNotifier(&notifier);

    dialogs.announce(QStringLiteral("岚桥澄明AI"), QStringLiteral("模板已导入，可以启动"));
    EXPECT_EQ(notifier.bodies, QStringList{QStringLiteral("模板已导入，可以启动")});

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    dialogs.announce(QStringLiteral("模板导入失败"), QStringLiteral("模板压缩文件校验失败。"));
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
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("模板导入失败"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("磁盘已满"));
    box->accept();
}

} // namespace
} // namespace halcyon::test
