/*
 * Exercises how a VMController picks its workspace folder, loads and saves the settings there,
 * writes its log and switches to another folder. The fixture holds the fakes the controller is
 * built on, so a test plants preferences, dialog answers and folders first, then builds the
 * controller, and reads the results back from the controller, the fakes and the disk. Opening and
 * saving finish later than the call that starts them, so tests wait on the log or the error before
 * they check anything. A successful open commits folder, settings, lock and preference together; a
 * failed one must leave all four as they were.
 */
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceLock.h"
#include "desktop/controller/VMController.h"
#include "platform/UserPaths.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/Fakes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GiB = 1ULL << 30;

QString busyMessage()
{
    return QStringLiteral("此工作空间已被另一份客户端占用。请先关闭另一份岚桥澄明AI，再重试。");
}

// Built from pointer and length, so the conversion does not depend on a terminating NUL.
QString missingMessage()
{
    return QString::fromUtf8(WorkspaceLock::missingDirectory.data(),
                             static_cast<qsizetype>(WorkspaceLock::missingDirectory.size()));
}

class VMControllerWorkspace : public testing::Test {
protected:
    // The user folders are private to this test process; start each test without a default
    // workspace.
    void SetUp() override
    {
        fs::remove_all(platform::applicationSupportDirectory() / "KeldaHalcyon");
    }

    // With no directory the controller falls back to the remembered preference, then to the
    // default folder. A given directory bypasses both.
    std::unique_ptr<VMController>
    makeController(const std::optional<fs::path>& directory = std::nullopt)
    {
        return std::make_unique<VMController>(
            directory,
            test::controllerParts(host, virtualization, preferences, dialogs, machines.factory()));
    }

    // A workspace folder as the importer leaves it.
    fs::path makeWorkspace(const std::string& name, const VMSettings& settings = {2, 4, 40})
    {
        fs::path folder = root / name;
        fs::create_directories(folder);
        test::writeText(folder / "disk.raw", "disk");
        test::writeText(folder / "settings.json", settings.toJson());
        return folder;
    }

    // Opens what the dialog answers and waits for the outcome: every open that gets as far as
    // checking the folder ends in a log line.
    static void openAndWait(VMController& controller)
    {
        // The size is taken before the open starts, so a line logged during the call itself counts
        // as well. The wait ends on any change, and times out as a test failure if nothing is
        // logged.
        const qsizetype logged = controller.log().size();
        controller.openWorkspace();
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.log().size() != logged; }));
    }

    static QStringList logLines(const VMController& controller)
    {
        // The log ends in a line feed, which would otherwise add an empty last entry and make
        // every count one too high.
        return controller.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    test::TemporaryDirectory root;
    // Eight CPUs and 16 GiB set the limits used below: a guest may take at most half the memory,
    // so 8 GiB passes and 9 GiB is refused.
    test::FakeHostInfo host{8, 16 * GiB};
    test::FakeVirtualizationHost virtualization;
    test::FakeMachines machines;
    test::FakePreferences preferences;
    test::FakeDialogs dialogs;
};

TEST_F(VMControllerWorkspace, DefaultDirectoryIsCreatedPrivateWithRecommendedSettings)
{
    const auto controller = makeController();
    const fs::path expected = platform::applicationSupportDirectory() / "KeldaHalcyon/default";
    EXPECT_EQ(controller->directory(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits, leaving the permissions alone to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The recommendation follows the fake host: 4 of its 8 CPUs and 8 of its 16 GiB.
    EXPECT_EQ(controller->settings(), VMSettings(4, 8, 40));
    EXPECT_EQ(controller->status(), QStringLiteral("尚未启动"));
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->holdsWorkspaceLock());
    EXPECT_FALSE(fs::exists(expected / "settings.json")); // nothing written until a save
    EXPECT_FALSE(fs::exists(expected / "workspace.lock"));
}

TEST_F(VMControllerWorkspace, RememberedDirectoryIsUsedAndItsSettingsLoaded)
{
    VMSettings saved(3, 6, 64);
    // Differs from what the constructor sets, so the comparison below also covers a field beyond
    // the three sizes.
    saved.microphone = true;
    const fs::path folder = makeWorkspace("remembered", saved);
    preferences.values["workspaceDirectory"] = folder.string();
    const auto controller = makeController();
    EXPECT_EQ(controller->directory(), folder);
    EXPECT_EQ(controller->settings(), saved);
}

TEST_F(VMControllerWorkspace, MissingRememberedDirectoryCreatesNothingAnywhere)
{
    preferences.values["workspaceDirectory"] = (root / "moved-away").string();
    const auto controller = makeController();
    EXPECT_EQ(controller->directory(), root / "moved-away");
    EXPECT_EQ(controller->error(), missingMessage());
    EXPECT_TRUE(
        controller->log().endsWith(QStringLiteral("  ") + missingMessage() + QLatin1Char('\n')));
    // These are the initial values, not the recommended 4, 8 and 40 that a newly created default
    // folder gets.
    EXPECT_EQ(controller->settings(), VMSettings(2, 4, 40));
    EXPECT_FALSE(fs::exists(root / "moved-away"));
    // SetUp removed this folder, so finding it here would mean the controller had fallen back to
    // the default workspace.
    EXPECT_FALSE(fs::exists(platform::applicationSupportDirectory() / "KeldaHalcyon"));
}

TEST_F(VMControllerWorkspace, UnreadableSettingsKeepInitialValuesAndReportTheDecoderError)
{
    const fs::path folder = root / "broken";
    fs::create_directories(folder);
    // Only "cpus" has the wrong type, so the error has to name that key.
    test::writeText(folder / "settings.json", R"({"cpus":"four","memoryGiB":8,"diskGiB":64})");
    const auto controller = makeController(folder);
    EXPECT_EQ(controller->settings(), VMSettings(2, 4, 40));
    ASSERT_TRUE(controller->error());
    EXPECT_TRUE(controller->error()->contains(QStringLiteral("cpus")));
    EXPECT_EQ(logLines(*controller).size(), 1);
}

TEST_F(VMControllerWorkspace, RecordWritesTimeTwoSpacesMessageAndLineFeed)
{
    const auto controller = makeController(root / "ws");
    // The spy must be connected before the first record, or that signal would be missed.
    QSignalSpy changed(controller.get(), &VMController::logChanged);
    controller->record(QStringLiteral("第一行"));
    controller->record(QStringLiteral("second"));
    EXPECT_EQ(changed.count(), 2);
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  (第一行|second)$"));
    const QStringList lines = logLines(*controller);
    ASSERT_EQ(lines.size(), 2);
    for (const auto& l : lines)
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(controller->log().endsWith(QLatin1Char('\n')));
}

TEST_F(VMControllerWorkspace, SaveSettingsWritesAtomicallyAndLogsOnlyWithAMessage)
{
    const auto controller = makeController(root / "ws");
    VMSettings changed = controller->settings();
    changed.sharedFolder = "/srv/share";
    controller->setSettings(changed);
    // Writes run on one worker in the order of the calls: once the second has logged its
    // message, the first, silent one is done too.
    controller->saveSettings();
    controller->saveSettings(QStringLiteral("已开启麦克风"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->log().isEmpty(); }));
    EXPECT_EQ(logLines(*controller).size(), 1);
    EXPECT_TRUE(controller->log().endsWith(QStringLiteral("  已开启麦克风\n")));
    EXPECT_EQ(VMSettings::fromJson(readFile(root / "ws/settings.json")), changed);

    fs::remove_all(root / "ws"); // the folder is gone: the save fails and says so
    controller->saveSettings(QStringLiteral("never logged"));
    // The save fails on the worker, so the error arrives after the call returns. Checking the log
    // before that would prove nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->error().has_value(); }));
    EXPECT_FALSE(controller->log().contains(QStringLiteral("never logged")));
}

TEST_F(VMControllerWorkspace, OpenWorkspaceCommitsDirectorySettingsLockAndPreference)
{
    const auto controller = makeController(root / "current");
    // Set beforehand so that the later check shows that opening a workspace clears the chosen
    // installer.
    controller->setInstaller(fs::path("/isos/debian.iso"));
    const fs::path chosen = makeWorkspace("chosen", VMSettings(3, 6, 64));
    dialogs.openAnswers.emplace_back(chosen);

    openAndWait(*controller);

    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.openRequests[0].title, QStringLiteral("打开已导入的工作空间目录"));
    EXPECT_TRUE(dialogs.openRequests[0].folders);
    EXPECT_FALSE(dialogs.openRequests[0].files);
    EXPECT_EQ(controller->directory(), chosen);
    EXPECT_EQ(controller->settings(), VMSettings(3, 6, 64));
    EXPECT_FALSE(controller->installer());
    EXPECT_FALSE(controller->error());
    EXPECT_TRUE(controller->holdsWorkspaceLock());
    EXPECT_EQ(controller->status(), QStringLiteral("已打开预装工作空间"));
    EXPECT_TRUE(controller->log().endsWith(QStringLiteral("  打开工作空间：chosen\n")));
    EXPECT_EQ(preferences.values.at("workspaceDirectory"), chosen.string());
    // This process holds the lock now.
    EXPECT_THROW(WorkspaceLock{chosen}, SettingsError);
}

TEST_F(VMControllerWorkspace, OpeningTheCurrentWorkspaceAgainKeepsItsLock)
{
    const fs::path chosen = makeWorkspace("chosen");
    const auto controller = makeController(chosen);
    // The second answer is the same folder spelled "chosen/./", so comparing the paths as plain
    // text would take it for another workspace.
    dialogs.openAnswers = {chosen, chosen / "." / ""};
    openAndWait(*controller);
    ASSERT_FALSE(controller->error());
    openAndWait(*controller); // a second lock on the same folder would be refused
    // The streamed part is evaluated only when the expectation fails, that is, when there is an
    // error to dereference.
    EXPECT_FALSE(controller->error()) << controller->error()->toStdString();
    EXPECT_TRUE(controller->holdsWorkspaceLock());
}

TEST_F(VMControllerWorkspace, FailedOpenLeavesThePreviousWorkspaceCurrent)
{
    const fs::path current = makeWorkspace("current", VMSettings(2, 4, 40));
    const fs::path noDisk = root / "no-disk";
    fs::create_directories(noDisk / "disk.raw"); // a directory is not a readable disk
    test::writeText(noDisk / "settings.json", VMSettings(2, 4, 40).toJson());
    const fs::path missingDisk = root / "missing-disk";
    fs::create_directories(missingDisk);
    // 9 GiB is one more than half of the host's 16, while the CPU count and disk are acceptable,
    // so memory alone causes the refusal.
    const fs::path greedy = makeWorkspace("greedy", VMSettings(2, 9, 40));
    const fs::path badSettings = makeWorkspace("bad-settings");
    // Replaces the valid settings but keeps disk.raw, so the open gets past the disk check and
    // fails on the JSON.
    test::writeText(badSettings / "settings.json", "{");
    const fs::path locked = makeWorkspace("locked");
    // Must stay alive through the loop below. A lock held elsewhere in this same process is
    // refused just as another copy's would be.
    WorkspaceLock otherCopy(locked);

    struct Case {
        fs::path folder;
        std::optional<QString> message; // nothing: the system's own description
    };
    const Case cases[] = {
        {noDisk, QStringLiteral("目录中没有可读的 disk.raw。请先运行模板导入程序。")},
        {missingDisk, std::nullopt},
        {greedy, QStringLiteral("内存至少 2 GB，且不能超过宿主内存的一半。")},
        {badSettings, QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {locked, busyMessage()},
        {root / "vanished", std::nullopt},
    };

    const auto controller = makeController(current);
    // The controller does not lock the folder it starts with, so it is opened once here to give
    // the failed opens a lock to preserve.
    dialogs.openAnswers.emplace_back(current);
    openAndWait(*controller);
    ASSERT_TRUE(controller->holdsWorkspaceLock());
    // The successful open stored its folder. Emptying the map makes any write by a failed open
    // visible.
    preferences.values.clear();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        dialogs.openAnswers.emplace_back(c.folder);
        // The cases share one controller, so each also shows that an earlier failure does not stop
        // the next open from being tried and reported.
        openAndWait(*controller);
        ASSERT_TRUE(controller->error());
        if (c.message) {
            EXPECT_EQ(*controller->error(), *c.message);
        }
        // The error from the previous case may still be set, so matching it with the newest log
        // line ties it to this attempt.
        EXPECT_TRUE(controller->log().endsWith(*controller->error() + QLatin1Char('\n')));
        EXPECT_EQ(controller->directory(), current);
        EXPECT_EQ(controller->settings(), VMSettings(2, 4, 40));
        EXPECT_TRUE(controller->holdsWorkspaceLock());
        EXPECT_TRUE(preferences.values.empty());
    }
}

TEST_F(VMControllerWorkspace, CancelledChooserChangesNothing)
{
    const auto controller = makeController(root / "ws");
    dialogs.openAnswers.emplace_back(std::nullopt);
    // Called directly because a cancelled dialog logs nothing, and openAndWait would run into its
    // timeout.
    controller->openWorkspace();
    EXPECT_EQ(controller->directory(), root / "ws");
    EXPECT_FALSE(controller->error());
    EXPECT_TRUE(controller->log().isEmpty());
}

} // namespace
} // namespace halcyon
