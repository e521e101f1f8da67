/*
 * Follows an update from the published feed to the replaced bundle on disk and checks what the
 * banner and the menu command show at each stage. publish() packs a build, serves it and signs its
 * feed entry, and makeUpdater() makes a controller that asks the same server. A test then starts a
 * check, waits in reaches() for a state and calls settle() before it reads the widgets. The folder
 * work is shared by the controller, the installer and the new build: the health mark, the
 * rolled-back mark and the install log all lie there.
 */
#include "desktop/ui/UpdateBanner.h"

#include "WindowFixture.h"
#include "core/common/Sha256.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/ResourcesCard.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/StatusCapsule.h"
#include "desktop/update/UpdateController.h"
#include "support/ChildProcess.h"
#include "support/TestHttpsServer.h"
#include "unit/core/update/FeedSigning.h"
#include "unit/core/update/TestBundle.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace halcyon::test {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateController::State::Kind;

// Not plain ASCII, so that packing, unpacking and replacing the bundle are exercised with such a
// path.
constexpr const char* bundleName = "岚桥澄明AI.app";

// The window's content with an update banner over a real update controller, which checks a
// real HTTPS server for build 11 while build 10 runs from a bundle in a temporary folder.
class UpdateBannerTest : public FakeWindowFixture {
protected:
    TestHttpsServer server;
    FeedSigner signer;
    fs::path running = folder / "apps" / bundleName;
    fs::path work = folder / "update-work";
    // Has to agree with makeUpdater(), which gives the controller the base "/updates/" and the
    // channel "stable"; otherwise its requests would miss the handler set in publish().
    std::string feedPath =
        "/updates/" + std::string(UpdateFeed::platformIdentifier) + "/stable.json";

    UpdateBannerTest()
    {
        makeBundle(running, 10);
        // The installer is the built program and not a fake, so the restart test sees the bundle
        // really replaced.
        fs::copy_file(KELDA_INSTALLER_BINARY, running / "Contents/bin/kelda-installer");
    }

    // Publishes build (whose program writes the health mark) with notes.
    void publish(std::int64_t build, const std::string& notes)
    {
        const std::string name = std::to_string(build);
        const fs::path source = folder / ("source-" + name) / bundleName;
        // The new build's program is a small shell script that writes its number into the health
        // file when run, which is how it passes the installer's start check.
        makeSealedBundle(source, build, signer.keys.privateKey, "com.kelda.halcyon",
                         "#!/bin/sh\necho build " + name + " > '" + (work / "health").string() +
                             "'\n");
        const fs::path zip = folder / (name + ".zip");
        UpdateArchive::create(source, zip);
        const std::string path = "/archives/" + name + ".zip";
        server.serveFile(path, TestBody::fromFile(zip));
        // Hash and size are taken from the zip just made, so they match what the server sends. The
        // version is "1." and the build, so build 11 is shown as v1.11.
        const UpdateRelease release{std::string(UpdateFeed::platformIdentifier),
                                    "1." + name,
                                    build,
                                    server.url(path),
                                    sha256HexOfFile(zip, 1 << 20),
                                    static_cast<std::int64_t>(fs::file_size(zip)),
                                    notes,
                                    1765843200.5};
        // The release is captured by copy because requests arrive after publish() has returned.
        // Publishing again sets the handler for the same path anew, so a test can move the feed
        // from build 10 to 11.
        server.handle("GET", feedPath, [this, release](const TestHttpRequest&) {
            return TestHttpResponse{200, {}, signer.envelope(release.toJson())};
        });
    }

    std::unique_ptr<UpdateController> makeUpdater(std::optional<fs::path> bundlePath = {})
    {
        // Only the path is replaced when one is given. The build number still comes from the
        // bundle in running, so build 11 counts as newer either way.
        BundleInfo bundle = *BundleInfo::read(running);
        if (bundlePath)
            bundle.bundlePath = *bundlePath;
        UpdateController::Options options;
        // The test process lives on after the restart is clicked, so the id of a process that has
        // already ended is given in its place.
        options.processId = endedProcessId();
        return std::make_unique<UpdateController>(
            UpdateController::Deployment{server.url("/updates/"), signer.publicKey, "stable",
                                         sharedTestAuthorityFile()},
            UpdateController::Host{bundle, work, noProxy()}, options);
    }

    static bool reaches(UpdateController& updater, Kind kind)
    {
        // Looks at the state between rounds of the event loop for up to 30 seconds. A state that
        // comes and goes between two looks can be missed, so a passing one has to be held up by
        // the test.
        return QTest::qWaitFor([&] { return updater.state().kind == kind; }, 30000);
    }

    static QString failure(const UpdateController& updater)
    {
        // Empty unless the check failed, so that an assertion's message gives the reason only when
        // there is one.
        return updater.state().kind == Kind::failed ? updater.state().text : QString();
    }
    static bool shown(QWidget* widget) { return widget->isVisible(); }
    // Whether note takes the ready card's width inside its padding and the height its text
    // needs there: then it wraps inside the card rather than being cut at its edge.
    static bool wrapsInside(const QLabel* note, const QWidget* card)
    {
        // The card pads its content by 10 pixels on each side. geometry() is relative to the
        // note's parent, so the comparison holds only for a note placed directly in the card.
        const QRect inside = card->contentsRect().adjusted(10, 10, -10, -10);
        const QRect place = note->geometry();
        return place.left() == inside.left() && place.right() == inside.right() &&
               note->height() >= note->heightForWidth(note->width());
    }
    static QColor colour(QLabel* label) { return label->palette().color(QPalette::WindowText); }
    std::string installLog() const
    {
        // The installer writes this file from its own process, so it may not exist yet when
        // polling starts; that reads as an empty log.
        return fs::exists(work / "install.log") ? readText(work / "install.log") : "";
    }
};

TEST_F(UpdateBannerTest, TheReadyCardOffersTheRestartOnlyWhileTheWorkspaceIsIdle)
{
    // Long enough to need more than one line in the card, which the height check below depends on.
    publish(11, "修复若干问题。启动更快，共享文件夹的名字显示完整，下载暂停后再点会接着下载。");
    auto updater = makeUpdater();
    auto* banner = new UpdateBanner(*updater, model);
    QSignalSpy quit(banner, &UpdateBanner::quitRequested);
    view->sidebar()->setBanner(banner);
    settle();
    EXPECT_FALSE(shown(banner));

    updater->check(true);
    // On a timeout or a failed check the test ends here, since the ready card's content would mean
    // nothing.
    ASSERT_TRUE(reaches(*updater, Kind::ready)) << failure(*updater).toStdString();
    settle();
    EXPECT_TRUE(shown(banner->readyCard()));
    EXPECT_FALSE(shown(banner->line()));
    EXPECT_EQ(banner->readyTitle()->text(), QStringLiteral("新版本 v1.11 已下载"));
    EXPECT_EQ(banner->notes()->text(),
              QStringLiteral(
                  "修复若干问题。启动更快，共享文件夹的名字显示完整，下载暂停后再点会接着下载。"));
    EXPECT_TRUE(wrapsInside(banner->notes(), banner->readyCard()));
    EXPECT_GT(banner->notes()->height(), banner->notes()->fontMetrics().lineSpacing());
    EXPECT_TRUE(shown(banner->notes()));
    EXPECT_FALSE(shown(banner->blockedNote()));

    struct Row {
        bool active;
        bool busy;
        bool button;
    };
    // Either flag alone is enough to replace the button with the note. The last row repeats the
    // first, to show that the button comes back once the workspace is idle.
    for (const Row row : {Row{false, false, true}, Row{true, false, false}, Row{false, true, false},
                          Row{true, true, false}, Row{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << "active " << row.active << " busy " << row.busy);
        model.setActive(row.active);
        model.setBusy(row.busy);
        settle();
        EXPECT_EQ(shown(banner->restart()), row.button);
        EXPECT_EQ(shown(banner->workspaceNote()), !row.button);
    }
    EXPECT_EQ(banner->restart()->text(), QStringLiteral("重启并更新"));
    EXPECT_EQ(banner->workspaceNote()->text(),
              QStringLiteral("关闭工作台后即可更新；退出应用时也会自动安装。"));
    // The note is visible only while the workspace is in use, so it is shown for this measurement.
    // Afterwards the model goes idle again, because the restart button must be visible for the
    // click below.
    model.setActive(true);
    settle();
    EXPECT_TRUE(wrapsInside(banner->workspaceNote(), banner->readyCard()));
    model.setActive(false);
    settle();

    QTest::mouseClick(banner->restart(), Qt::LeftButton);
    EXPECT_TRUE(updater->installerLaunched());
    // The banner only asks for the quit. Nothing but the spy listens here, so the test goes on and
    // can watch the installer work.
    EXPECT_EQ(quit.count(), 1);
    // The installer asked to relaunch: build 11 passes its start check (it writes its health
    // mark), takes build 10's place and is started.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return installLog().find("\ninstalled\nstarted build 11\n") != std::string::npos; },
        20000))
        << installLog();
    // Read anew from disk, as the updater's own bundle information was taken while build 10 was in
    // place.
    EXPECT_EQ(BundleInfo::read(running)->currentBuild(), 11);

    QTest::mouseClick(banner->restart(), Qt::LeftButton); // never started twice
    EXPECT_EQ(quit.count(), 1);
}

// An installer put build 10 back because build 11 failed to start: the banner says so in its
// failed style, at this start only.
TEST_F(UpdateBannerTest, ARolledBackUpdateIsShownOnceInTheFailedStyle)
{
    // No updater has run yet, so the folder for the mark is made by hand.
    fs::create_directories(work);
    writeText(work / "rolled-back", "build 11\nversion 1.11\n");
    {
        auto updater = makeUpdater();
        auto* banner = new UpdateBanner(*updater, model);
        view->sidebar()->setBanner(banner);
        settle();
        EXPECT_TRUE(shown(banner->line()));
        EXPECT_EQ(banner->line()->text(), QStringLiteral("新版本 v1.11 未能启动，已恢复原版本。"));
        EXPECT_EQ(colour(banner->line()), Brand::orange);
        view->sidebar()->setBanner(nullptr); // goes before its controller
    }
    // A second controller over the same work folder plays the next start; the first one has
    // already reported the mark, so nothing may show.
    auto updater = makeUpdater();
    auto* banner = new UpdateBanner(*updater, model);
    view->sidebar()->setBanner(banner);
    settle();
    EXPECT_FALSE(shown(banner));
}

TEST_F(UpdateBannerTest, ABlockedUpdateShowsWhyInsteadOfTheRestart)
{
    publish(11, "");
    // The feed still offers a newer build and the download still completes; it is only the place
    // to install it that is blocked.
    auto updater = makeUpdater("/proc/self/岚桥澄明AI.app"); // nobody may write there
    auto* banner = new UpdateBanner(*updater, model);
    view->sidebar()->setBanner(banner);
    updater->check(true);
    ASSERT_TRUE(reaches(*updater, Kind::ready)) << failure(*updater).toStdString();
    settle();
    // Two lines only: the version and the reason.
    EXPECT_TRUE(shown(banner->readyTitle()));
    // The release was published with empty notes, and their label is hidden rather than left as a
    // blank line.
    EXPECT_FALSE(shown(banner->notes()));
    EXPECT_TRUE(shown(banner->blockedNote()));
    EXPECT_EQ(banner->blockedNote()->text(),
              QString::fromUtf8(UpdateController::notWritableMessage));
    EXPECT_EQ(colour(banner->blockedNote()), Brand::orange);
    EXPECT_TRUE(wrapsInside(banner->blockedNote(), banner->readyCard()));
    // The workspace is idle, which would normally offer the restart; being blocked comes first and
    // also hides the note about closing the workspace.
    EXPECT_FALSE(shown(banner->restart()));
    EXPECT_FALSE(shown(banner->workspaceNote()));
}

TEST_F(UpdateBannerTest, TheMenuCommandChecksAtOnceAndTheBannerShowsTheOutcome)
{
    MainWindow window(model, host, contentOptions());
    auto updater = makeUpdater();
    Sidebar& sidebar = *window.content().sidebar();
    window.show();
    settle();
    // The top of the first card in the sidebar's coordinates. A banner that takes room pushes it
    // down, so comparing it with the value from before shows whether space is used.
    const auto cardsTop = [&] { return sidebar.resources()->mapTo(&sidebar, QPoint()).y(); };
    const int withoutBanner = cardsTop();
    window.setUpdater(*updater);
    settle();
    UpdateBanner& banner = *window.updateBanner();
    EXPECT_FALSE(shown(&banner));
    EXPECT_EQ(cardsTop(), withoutBanner); // idle takes no room

    QAction* command = window.checkForUpdatesAction();
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), QStringLiteral("检查更新…"));
    EXPECT_TRUE(command->isEnabled());
    EXPECT_TRUE(command->shortcut().isEmpty());
    const QList<QAction*> items = window.applicationMenu()->actions();
    EXPECT_EQ(items.front(), command);
    EXPECT_EQ(items.back(), window.quitAction());

    // No feed yet: a manual check shows the failure in orange.
    command->trigger();
    EXPECT_EQ(updater->state().kind, Kind::checking); // the menu does not wait
    // Nothing has been published, so the feed's path has no handler and the check cannot succeed.
    ASSERT_TRUE(reaches(*updater, Kind::failed));
    settle();
    EXPECT_TRUE(shown(banner.line()));
    EXPECT_EQ(banner.line()->text(), QStringLiteral("更新服务暂不可用。"));
    EXPECT_EQ(colour(banner.line()), Brand::orange);

    publish(10, ""); // the running build
    command->trigger();
    ASSERT_TRUE(reaches(*updater, Kind::upToDate));
    settle();
    EXPECT_EQ(banner.line()->text(), QStringLiteral("已是最新版本"));
    // Being up to date is no failure, so it must not have the orange of the message before.
    EXPECT_EQ(colour(banner.line()), Brand::secondaryText);
    EXPECT_GT(cardsTop(), withoutBanner);

    publish(11, "");
    // Holds back the archive's response, so the controller stays in the downloading state long
    // enough for reaches() to see it and for the second command to arrive meanwhile.
    server.pushFaults("/archives/11.zip", {{.stallBeforeResponse = true}});
    command->trigger();
    ASSERT_TRUE(reaches(*updater, Kind::downloading));
    settle();
    EXPECT_EQ(banner.line()->text(), QStringLiteral("正在下载新版本 v1.11…"));
    command->trigger(); // a second check while one runs changes nothing
    EXPECT_EQ(updater->state().kind, Kind::downloading);
    // One request each for the failed check, the up-to-date one and the one that found build 11.
    // The fourth trigger came during the download and asked for nothing.
    EXPECT_EQ(server.requestCount(feedPath), 3);
}

} // namespace
} // namespace halcyon::test
