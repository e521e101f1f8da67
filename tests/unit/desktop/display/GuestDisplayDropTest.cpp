// Files dropped on the guest's screen, without a VM: what the view accepts, and what its note
// says and does when there is no agent to take them.
#include "core/common/FileSystem.h"
#include "desktop/display/FileTransferNote.h"
#include "desktop/display/GuestDisplay.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

// Shows a real view for each test and hands it synthetic drag and drop events, so no mouse and no
// second application take part.
class GuestDisplayDropTest : public testing::Test {
protected:
    // A failed assertion here ends the test before its body runs, so no event is sent to a view
    // that never appeared.
    void SetUp() override
    {
        fs::create_directories(folder / "a folder");
        writeText(folder / "notes.txt", "text");
        display.resize(600, 400);
        display.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
    }

    // Whether the view takes a drag of these paths.
    bool accepts(const std::vector<fs::path>& paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const fs::path& path : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        // sendEvent returns only after the view has handled the event, so the answer can be read
        // from it at once; mime must outlive the call because the event only points to it.
        QApplication::sendEvent(&display, &enter);
        return enter.isAccepted();
    }

    void drop(const fs::path& path)
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        // Qt delivers a drop only where the drag was taken.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&display, &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&display, &event);
    }

    // Declared before the view, so the folder is destroyed after it.
    TemporaryDirectory folder;
    GuestDisplay display{fs::path()};
};

TEST_F(GuestDisplayDropTest, TakesADragOfFilesButNotOfFoldersOrOtherThings)
{
    EXPECT_TRUE(accepts({folder / "notes.txt"}));
    // One regular file is enough, even with a folder beside it.
    EXPECT_TRUE(accepts({folder / "a folder", folder / "notes.txt"}));
    EXPECT_FALSE(accepts({folder / "a folder"}));
    // Never created by SetUp: a path that names nothing is refused like a folder.
    EXPECT_FALSE(accepts({folder / "missing.txt"}));
    EXPECT_FALSE(accepts({}));
}

TEST_F(GuestDisplayDropTest, AFileDroppedWithoutAnAgentIsRefusedWithANote)
{
    drop(folder / "notes.txt");
    // A reference to the view's own note, so the last check sees what the click changed.
    const FileTransferNote& note = display.transferNote();
    EXPECT_TRUE(note.isVisible());
    EXPECT_FALSE(note.running());
    EXPECT_EQ(note.text(), FileTransferNote::noAgentText());
    auto* close = note.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
    close->click();
    EXPECT_FALSE(note.isVisible());
}

TEST(FileTransferNoteTest, ItsButtonCancelsWhileRunningAndClosesAfterwards)
{
    QWidget screen;
    screen.resize(800, 500);
    // Declared after its parent, so it is destroyed first and the parent does not delete a stack
    // object.
    FileTransferNote note(&screen);
    screen.show();
    QSignalSpy cancel(&note, &FileTransferNote::cancelRequested);
    note.showStarted(2);
    note.showProgress(5'000'000, 20'000'000);
    EXPECT_EQ(note.text(), FileTransferNote::progressText(2, 5'000'000, 20'000'000));
    // Spelled out because the line above compares the note only with its own helper. Megabytes are
    // decimal: 5,000,000 bytes read 5.0, where units of 1,048,576 would give 4.8.
    EXPECT_EQ(note.text(), QStringLiteral("正在把 2 个文件传送到工作台… 5.0 / 20.0 MB"));
    // At the bottom of the screen, inside it.
    EXPECT_TRUE(screen.rect().contains(note.geometry()));
    // With a height of 500, the note's top must lie below 250.
    EXPECT_GT(note.geometry().top(), screen.height() / 2);

    auto* button = note.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_TRUE(note.isVisible()) << "the transfer says when it has stopped";

    // The same button changes its role here: the second click hides the note, and the count stays
    // at 1 because no further cancel is sent.
    note.showEnded(FileTransferNote::cancelledText(), false);
    button->click();
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_FALSE(note.isVisible());
}

} // namespace
} // namespace halcyon::test
