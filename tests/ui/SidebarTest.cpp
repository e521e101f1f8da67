#include "desktop/ui/Sidebar.h"

#include "WindowFixture.h"
#include "desktop/ui/ElidedLabel.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/Note.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/ResourcesCard.h"
#include "desktop/ui/SharingCard.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SourceCard.h"
#include "desktop/ui/StatusCapsule.h"
#include "desktop/ui/Stepper.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace halcyon::test {
namespace {

using testing::HasSubstr;
using testing::Not;

void click(QWidget* button)
{
    // Sends a mouse press and release to the middle of the widget, so the click takes the same way
    // as a user's and also works for widgets that are not a QAbstractButton.
    QTest::mouseClick(button, Qt::LeftButton);
}

class SidebarStateTest : public FakeWindowFixture {
protected:
    Sidebar& sidebar() const { return *view->sidebar(); }
};

class SidebarTest : public WindowFixture {
protected:
    Sidebar& sidebar() const { return *view->sidebar(); }
    std::string log() const { return controller->log().toStdString(); }
    // Steps a stepper n times in one direction, as the user would.
    static void step(Stepper* stepper, int times)
    {
        // The sign of times picks the button and its absolute value the number of clicks. click()
        // does nothing on a disabled button, so asking for more steps than the range holds just
        // ends at the limit.
        QToolButton* button = times < 0 ? stepper->decrementButton() : stepper->incrementButton();
        for (int i = 0; i < std::abs(times); ++i)
            button->click();
    }
};

TEST_F(SidebarStateTest, EnablingFollowsTheViewModelsState)
{
    struct Row {
        const char* state;
        // These three are the inputs set on the model; the flags below are what the sidebar must
        // then show.
        bool active, busy, downloading;
        bool settingsCards, sourceCard, sourceCommands, start, stop;
    };
    // The settings cards, the source commands and start need a VM that is neither active nor busy.
    // Stopping needs it active and not busy. The source card is also enabled during a download, so
    // that pause can be reached: "busy downloading" expects sourceCard true but sourceCommands
    // false.
    const Row table[] = {
        {"idle", false, false, false, true, true, true, true, false},
        {"busy", false, true, false, false, false, false, false, false},
        {"busy downloading", false, true, true, false, true, false, false, false},
        {"running", true, false, false, false, false, false, false, true},
        {"active and busy", true, true, false, false, false, false, false, false},
        {"active, busy, downloading", true, true, true, false, true, false, false, false},
    };
    for (const Row& row : table) {
        // The setters run one after another, so the sidebar passes through mixed states on the
        // way, for example active from this row with busy from the last. Nothing is checked before
        // the third has run.
        model.setActive(row.active);
        model.setBusy(row.busy);
        model.setDownloadProgress(row.downloading ? std::optional(0.25) : std::nullopt);
        SCOPED_TRACE(row.state);
        EXPECT_EQ(sidebar().resources()->isEnabled(), row.settingsCards);
        EXPECT_EQ(sidebar().sharing()->isEnabled(), row.settingsCards);
        EXPECT_EQ(sidebar().source()->isEnabled(), row.sourceCard);
        EXPECT_EQ(sidebar().start()->isEnabled(), row.start);
        EXPECT_EQ(sidebar().shutdown()->isEnabled(), row.stop);
        EXPECT_EQ(sidebar().forceStop()->isEnabled(), row.stop);
        // A disabled card disables every control in it.
        EXPECT_EQ(sidebar().resources()->cpus()->incrementButton()->isEnabled(), row.settingsCards);
        EXPECT_EQ(sidebar().source()->pause()->isEnabled(), row.sourceCard);
        // What refuses now is disabled, and looks so, even in a card that stays enabled.
        EXPECT_EQ(sidebar().source()->importTemplate()->isEnabled(), row.sourceCommands);
        EXPECT_EQ(sidebar().source()->openWorkspace()->isEnabled(), row.sourceCommands);
        // Choosing an installer follows the card and not the commands above, so it stays possible
        // while a download runs.
        EXPECT_EQ(sidebar().source()->chooseInstaller()->isEnabled(), row.sourceCard);
        // The dimming is checked apart from isEnabled(), since a button could refuse clicks and
        // still look ready.
        EXPECT_EQ(sidebar().shutdown()->opacity(), row.stop ? 1.0 : 0.4);
        // The pause button is there exactly while a download runs, the download button not.
        EXPECT_EQ(sidebar().source()->pause()->isVisible(), row.downloading);
        EXPECT_EQ(sidebar().source()->progress()->isVisible(), row.downloading);
        EXPECT_EQ(sidebar().source()->download()->isVisible(), !row.downloading);
    }

    // The import after a download keeps the bar, with nothing to pause.
    model.setActive(false);
    model.setBusy(true);
    // The download value is cleared before the import value is set, so the bar seen below can only
    // come from the import.
    model.setDownloadProgress(std::nullopt);
    model.setImportProgress(0.5);
    EXPECT_TRUE(sidebar().source()->progress()->isVisible());
    // The fraction is scaled to the bar's own range, so 0.5 has to land on half of its maximum.
    EXPECT_EQ(sidebar().source()->progress()->value(),
              sidebar().source()->progress()->maximum() / 2);
    EXPECT_FALSE(sidebar().source()->pause()->isVisible());
    EXPECT_FALSE(sidebar().source()->download()->isVisible());
    // The model is still busy with the import, which keeps start disabled although no download is
    // left.
    EXPECT_FALSE(sidebar().start()->isEnabled());
    model.setImportProgress(std::nullopt);
    // The bar goes as soon as neither progress has a value, even though busy is still set.
    EXPECT_FALSE(sidebar().source()->progress()->isVisible());
}

TEST_F(SidebarStateTest, ADiskFixesItsSizeAndTakesTheDownloadAway)
{
    ResourcesCard& card = *sidebar().resources();
    // The starting point without a disk: its size can be chosen and the download is offered.
    EXPECT_TRUE(card.disk()->isEnabled());
    EXPECT_TRUE(sidebar().source()->download()->isVisible());

    model.setDiskExists(true);
    // The job that made the disk ends, which redraws the cards.
    model.setBusy(true);
    model.setBusy(false);
    EXPECT_FALSE(card.disk()->isEnabled());
    // Only the disk's size is fixed by its existence; the processors can still be changed.
    EXPECT_TRUE(card.cpus()->isEnabled());
    EXPECT_FALSE(sidebar().source()->download()->isVisible());
    // With a disk present the download button stays hidden with or without progress, so this is
    // not the usual swap with the pause button. The bar still follows: 0.5 reads as 500.
    model.setDownloadProgress(0.5);
    EXPECT_FALSE(sidebar().source()->download()->isVisible());
    EXPECT_EQ(sidebar().source()->progress()->value(), 500);
}

TEST_F(SidebarTest, SteppersKeepToTheHostsLimitsAndWriteTheSettings)
{
    struct Case {
        std::int64_t processors;
        std::uint64_t memory;
        std::int64_t cpuMax, memoryMax;
    };
    // The processor limit is one less than the host has, but at least 1: 8 gives 7, and 1 still
    // gives 1. The memory limit is half the host's, rounded down, but at least 2: 7 GiB gives 3, 5
    // gives 2, and 1 also gives 2.
    for (const Case& c : {Case{8, 16 * gib, 7, 8}, Case{2, 5 * gib, 1, 2}, Case{1, 1 * gib, 1, 2},
                          Case{12, 7 * gib, 11, 3}}) {
        host.processors = c.processors;
        host.memory = c.memory;
        ResourcesCard& card = *sidebar().resources();
        // The host's numbers change after the card was built, so it has to take them in again
        // before its ranges are read.
        card.refresh();
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(card.cpus()->minimum(), 1);
        EXPECT_EQ(card.cpus()->maximum(), c.cpuMax);
        EXPECT_EQ(card.memory()->minimum(), 2);
        EXPECT_EQ(card.memory()->maximum(), c.memoryMax);
        // Twenty steps are more than the widest range here, 1 to 11, so the value reaches the
        // limit from wherever the case before left it.
        step(card.cpus(), 20);
        EXPECT_EQ(controller->settings().cpus, c.cpuMax);
        step(card.cpus(), -20);
        EXPECT_EQ(controller->settings().cpus, 1);
        EXPECT_FALSE(card.cpus()->decrementButton()->isEnabled());
        // Memory goes down first and then up, the other way round from the processors, so each
        // case ends with the processors at 1 and the memory at its maximum. The label checks at
        // the end read those values.
        step(card.memory(), -20);
        EXPECT_EQ(controller->settings().memoryGiB, 2);
        step(card.memory(), 20);
        EXPECT_EQ(controller->settings().memoryGiB, c.memoryMax);
        EXPECT_FALSE(card.memory()->incrementButton()->isEnabled());
    }

    // The disk's range is the same whatever the host has, so it is checked once, outside the loop.
    Stepper& disk = *sidebar().resources()->disk();
    EXPECT_EQ(disk.minimum(), 20);
    EXPECT_EQ(disk.maximum(), 512);
    step(&disk, -10);
    EXPECT_EQ(controller->settings().diskGiB, 20);
    // One step from 20 gives 30, so a step is 10 GB.
    step(&disk, 1);
    EXPECT_EQ(controller->settings().diskGiB, 30);
    // 512 is not a whole number of steps from 30: 48 steps give 510 and the next is cut to 512.
    // The remaining clicks of the 60 change nothing.
    step(&disk, 60);
    EXPECT_EQ(controller->settings().diskGiB, 512);

    // Labels: the value as a plain integer after an ideographic space.
    EXPECT_EQ(disk.text(), QStringLiteral("磁盘　512 GB"));
    EXPECT_EQ(sidebar().resources()->cpus()->text(),
              QStringLiteral("CPU　%1 核").arg(controller->settings().cpus));
    EXPECT_EQ(sidebar().resources()->memory()->text(),
              QStringLiteral("内存　%1 GB").arg(controller->settings().memoryGiB));
    // Stepping changes the settings in memory only.
    EXPECT_THAT(log(), Not(HasSubstr("设置")));
}

TEST_F(SidebarTest, ButtonsCallTheirOperations)
{
    // Panels the user cancels still show which operation asked.
    click(sidebar().source()->importTemplate());
    click(sidebar().source()->openWorkspace());
    click(sidebar().source()->chooseInstaller());
    click(sidebar().sharing()->choose());
    // No answers were queued, so each panel counts as cancelled. The requests are kept in the
    // order of the clicks, which is what the indices below rely on.
    ASSERT_EQ(dialogs.openRequests.size(), 4U);
    EXPECT_EQ(dialogs.openRequests[0].title,
              QStringLiteral("选择模板文件夹，或其中的 manifest.json"));
    // The workspace request is told apart by asking for a folder, not by its title.
    EXPECT_TRUE(dialogs.openRequests[1].folders);
    EXPECT_EQ(dialogs.openRequests[2].title, QStringLiteral("选择 ARM64 / aarch64 Linux 安装 ISO"));
    EXPECT_EQ(dialogs.openRequests[3].title, QStringLiteral("选择要与虚拟机共享的文件夹"));
    click(sidebar().source()->download());
    // The download asks where to save, so its request lands in the other list and the count of
    // open requests is not touched.
    ASSERT_EQ(dialogs.saveRequests.size(), 1U);
    EXPECT_EQ(dialogs.saveRequests[0].title, QStringLiteral("选择工作台保存位置"));

    click(sidebar().dataFolder());
    ASSERT_EQ(openedFolders.size(), 1U);
    EXPECT_EQ(openedFolders[0], controller->directory());

    // The start needs a disk in place. waitForStart() then has to come before machines.last(),
    // because the machine is only made once the start is under way.
    placeDisk();
    click(sidebar().start());
    waitForStart();
    ASSERT_EQ(machines.made.size(), 1U);
    FakeMachine& machine = machines.last();
    // The fake machine stays in its start until told otherwise; settle() lets the window take in
    // that it runs, which enables the two stop buttons.
    machine.finishStart();
    settle();
    click(sidebar().shutdown());
    // Shutting down goes straight to the machine as a request, without a question first.
    EXPECT_EQ(machine.requestStopCalls, 1);
    click(sidebar().forceStop());
    // Forcing a stop only raises the confirmation; the machine must not be stopped before the user
    // agrees.
    EXPECT_TRUE(view->confirmStop());
    EXPECT_EQ(machine.stopCalls, 0);
}

// No file manager answers: the folder's path is shown, and can be copied, instead of nothing.
TEST_F(SidebarTest, AFolderNothingCanOpenIsShownByItsPathWithACopyButton)
{
    fileManagerAnswers = false;
    const auto shared = folder / "项目";
    std::filesystem::create_directory(shared);
    // A folder has to be shared first, because the row that holds its link is hidden until then.
    dialogs.openAnswers.emplace_back(shared);
    click(sidebar().sharing()->choose());
    const std::pair<QWidget*, std::filesystem::path> cases[] = {
        {sidebar().dataFolder(), controller->directory()},
        {sidebar().sharing()->folderRow()->findChild<LinkButton*>(), shared}};
    for (const auto& [link, path] : cases) {
        SCOPED_TRACE(path.string());
        click(link);
        // The box is looked up right after the click, so it has to be open by the time the click
        // returns and must not hold the click up until it is answered.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        const QString shown = QString::fromStdString(path.string());
        EXPECT_TRUE(box->informativeText().contains(shown)) << box->informativeText().toStdString();
        QAbstractButton* copy = nullptr;
        // Matched by the visible text; copy stays null if no button has it, and the assertion
        // below ends the test before it is used.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("复制路径"))
                copy = button;
        ASSERT_NE(copy, nullptr);
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
        // The box has to be gone before the link is clicked again, or the next lookup would find
        // this one.
        EXPECT_TRUE(
            QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 2000));

        // Escape ends it too.
        click(link);
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(
            QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 2000));
    }
    // Failed attempts are recorded too: two links, each clicked twice.
    EXPECT_EQ(openedFolders.size(), 4U);

    // Where the file manager answers, nothing else shows.
    fileManagerAnswers = true;
    click(sidebar().dataFolder());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SidebarTest, InstallerLineShowsTheChosenIsoUntilEjected)
{
    SourceCard& card = *sidebar().source();
    // The note and the installer line share one place: exactly one of them shows, depending on
    // whether an ISO is chosen.
    EXPECT_TRUE(card.note()->isVisible());
    EXPECT_FALSE(card.installerLine()->isVisible());

    // Long enough not to fit on one line of the card, so that both the wrapping and the cut are
    // exercised.
    const std::string name = "debian-12.5.0-arm64-netinst-with-a-rather-long-file-name.iso";
    dialogs.openAnswers.emplace_back(folder / name);
    click(card.chooseInstaller());
    EXPECT_TRUE(card.installerLine()->isVisible());
    EXPECT_FALSE(card.note()->isVisible());
    // installerName() keeps the whole name while the label holds the shortened text, so the cut
    // does not change what was chosen.
    EXPECT_EQ(card.installerName(), QString::fromStdString(name));
    EXPECT_EQ(
        dialogs.openRequests.back().nameFilters,
        (QStringList{QStringLiteral("ISO 镜像 (*.iso *.ISO)"), QStringLiteral("所有文件 (*)")}));
    // Two lines at most, cut in the middle with "…" so that its start and ".iso" show.
    const ElidedLabel* label = card.installerLabel();
    // The label's text carries its own line break, so the lines can be taken apart and measured
    // one by one.
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("debian")));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral(".iso")));
    EXPECT_TRUE(lines.back().contains(QStringLiteral("…")));
    // Each line is measured in the label's own font against its inner width; a wider one would be
    // cut off when painted, losing the ".iso" at the end.
    for (const QString& line : lines)
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width());
    EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing());

    click(card.eject());
    EXPECT_FALSE(controller->installer().has_value());
    EXPECT_TRUE(card.note()->isVisible());
}

TEST_F(SidebarTest, SharedFolderControlsSaveTheSettings)
{
    SharingCard& card = *sidebar().sharing();
    // The choose button shows while nothing is shared and the folder row takes its place
    // afterwards.
    EXPECT_TRUE(card.choose()->isVisible());
    EXPECT_FALSE(card.folderRow()->isVisible());

    const auto shared = folder / "项目";
    std::filesystem::create_directory(shared);
    dialogs.openAnswers.emplace_back(shared);
    click(card.choose());
    EXPECT_FALSE(card.choose()->isVisible());
    EXPECT_TRUE(card.folderRow()->isVisible());
    // The row names only the last part of the path; the tooltip gives the whole of it.
    EXPECT_EQ(card.folderName()->name(), QStringLiteral("项目"));
    EXPECT_EQ(card.folderRow()->toolTip(), QString::fromStdString(shared.string()));
    click(card.folderRow()->findChild<LinkButton*>());
    ASSERT_EQ(openedFolders.size(), 1U);
    EXPECT_EQ(openedFolders[0], shared);

    // A name longer than the row: one line, cut in the middle with "…".
    const auto longName = folder / "一个名字很长很长的共享文件夹用来看看它在卡片里怎样显示-2026";
    std::filesystem::create_directory(longName);
    dialogs.openAnswers.emplace_back(longName);
    click(card.change());
    // name() stays complete, while text() is the shortened form that is painted.
    EXPECT_EQ(card.folderName()->name(), QString::fromStdString(longName.filename().string()));
    EXPECT_TRUE(card.folderName()->text().contains(QStringLiteral("…")));
    EXPECT_FALSE(card.folderName()->text().contains(QLatin1Char('\n')));
    EXPECT_TRUE(card.folderName()->text().endsWith(QStringLiteral("-2026")));
    // A path that ends in "/" shows its folder's name.
    dialogs.openAnswers.emplace_back(shared.string() + "/");
    click(card.change());
    // The last component of a std::filesystem path ending in "/" is empty, so taking the file name
    // as it stands would leave the row blank.
    EXPECT_EQ(card.folderName()->name(), QStringLiteral("项目"));

    // Taken just before the click, so that any added line shows as a difference.
    const std::string before = log();
    click(card.readOnly());
    EXPECT_EQ(controller->settings().sharedReadOnly, true);
    EXPECT_EQ(log(), before); // saved without a log line

    // Unlike the read-only switch, the microphone leaves a log line each way, with its own wording
    // for on and off.
    click(card.microphone());
    EXPECT_EQ(controller->settings().microphone, true);
    EXPECT_TRUE(logEndsWith("  已开启麦克风\n")) << log();
    click(card.microphone());
    EXPECT_EQ(controller->settings().microphone, false);
    EXPECT_TRUE(logEndsWith("  已关闭麦克风\n")) << log();

    // Stopping the share while the VM runs changes nothing, should the card not be disabled.
    startRunning();
    card.stopSharing()->click();
    EXPECT_TRUE(controller->settings().sharedFolder.has_value());
    machines.last().guestPowersOff();
    settle();
    // The click below needs the card enabled again, so the test ends here if the VM still counts
    // as active.
    ASSERT_FALSE(controller->active());
    click(card.stopSharing());
    EXPECT_FALSE(controller->settings().sharedFolder.has_value());
    EXPECT_TRUE(logEndsWith("  已关闭共享文件夹\n")) << log();
    EXPECT_TRUE(card.choose()->isVisible());
}

TEST_F(SidebarTest, NotesAndCapsuleFollowTheVM)
{
    Note& note = *sidebar().sharing()->note();
    // Before the start the note says that changes apply from the next one; once the VM runs it
    // says that they need a shutdown first.
    EXPECT_THAT(note.text().toStdString(), HasSubstr("更改在下次启动时生效"));
    StatusCapsule& capsule = *sidebar().statusCapsule();
    EXPECT_FALSE(capsule.active());
    EXPECT_EQ(capsule.versionText(), QStringLiteral("v1.2.3"));
    EXPECT_EQ(capsule.toolTip(),
              QStringLiteral("工作台目录：") + QString::fromStdString(workspace.string()));

    startRunning();
    EXPECT_EQ(note.text(),
              QStringLiteral("关机后才能更改。共享文件夹在虚拟机主目录的「Mac共享」里，"
                             "扬声器始终开启。"));
    EXPECT_TRUE(capsule.active());
    // The capsule has no wording of its own for the status: it shows the controller's.
    EXPECT_EQ(capsule.status(), controller->status());
}

} // namespace
} // namespace halcyon::test
