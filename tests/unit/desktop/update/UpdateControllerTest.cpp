#include "desktop/update/UpdateController.h"

#include "core/common/Errors.h"
#include "core/common/Sha256.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "support/RunningProgram.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"
#include "support/TestMount.h"
#include "unit/core/update/FeedSigning.h"
#include "unit/core/update/PublishedUpdate.h"
#include "unit/core/update/TestBundle.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

#include <QCoreApplication>
#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = UpdateController::State::Kind;

using test::updateBundleName;

class UpdateControllerTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    test::TestHttpsServer server;
    test::FeedSigner signer;
    fs::path running = folder / "apps" / updateBundleName;
    std::string feedPath = test::stableFeedPath();

    void SetUp() override
    {
        test::makeBundle(running, 10);
        // launchInstaller runs a copy of the installer inside the running bundle, so a real one
        // has to be there.
        fs::copy_file(KELDA_INSTALLER_BINARY,
                      running / "Contents/bin" / InstallFolder::installerName);
    }

    UpdateRelease publish(const fs::path& zip, std::int64_t build,
                          const std::function<void(UpdateRelease&)>& change = {})
    {
        return test::publishUpdate(server, signer, zip, build, change);
    }

    fs::path archiveOf(std::int64_t build, const std::function<void(const fs::path&)>& prepare = {},
                       const std::string& identifier = "com.kelda.halcyon",
                       const std::string& executable = {})
    {
        return test::sealedUpdateArchive(folder.path(), signer, build, prepare, identifier,
                                         executable);
    }

    UpdateController::Deployment deployment(const std::string& url = {}) const
    {
        return {url.empty() ? server.url("/updates/") : url, signer.publicKey, "stable",
                test::sharedTestAuthorityFile()};
    }

    std::unique_ptr<UpdateController>
    makeController(std::optional<BundleInfo> bundle = std::nullopt,
                   const UpdateController::Options& options = {})
    {
        return std::make_unique<UpdateController>(
            deployment(),
            UpdateController::Host{bundle ? *bundle : *BundleInfo::read(running), folder / "work",
                                   noProxy()},
            options);
    }

    // Runs one check to its end.
    static void checkNow(UpdateController& controller, bool manual)
    {
        int finished = 0;
        // Ends the connection when this function returns. The lambda refers to the local counter,
        // which must not be touched after that.
        QObject context;
        QObject::connect(&controller, &UpdateController::checkFinished, &context,
                         [&] { ++finished; });
        // Called after connecting, so that even a check that finishes at once is counted.
        controller.check(manual);
        // On a timeout ASSERT_TRUE leaves just this helper; the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, 60000));
    }

    static QString failure(UpdateController& controller)
    {
        // Another state gives a fixed text, so a comparison with an expected message fails
        // readably and never matches the text of a state that is no failure.
        return controller.state().kind == Kind::failed ? controller.state().text
                                                       : QStringLiteral("(no failure)");
    }
};

TEST_F(UpdateControllerTest, AManualCheckStagesTheVerifiedBundleAndFindsItAgainWithoutDownloading)
{
    const UpdateRelease release = publish(archiveOf(11), 11);
    auto controller = makeController();
    EXPECT_EQ(controller->currentBuild(), 10);
    EXPECT_FALSE(controller->blocked());
    std::vector<Kind> seen;
    QObject::connect(controller.get(), &UpdateController::stateChanged, controller.get(),
                     [&] { seen.push_back(controller->state().kind); });

    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::checking, Kind::downloading, Kind::ready}));
    ASSERT_TRUE(controller->staged());
    EXPECT_EQ(*controller->staged(), folder / "work" / "11" / updateBundleName);
    EXPECT_EQ(BundleInfo::read(*controller->staged())->currentBuild(), 11);

    controller->check(false); // a periodic check leaves a ready update alone
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    EXPECT_EQ(server.requestCount("/archives/11.zip"), 1);
    EXPECT_EQ(server.requestCount(feedPath), 2);
}

TEST_F(UpdateControllerTest, NothingNewerOrNoServiceShowsOnlyWhenAskedFor)
{
    publish(archiveOf(10), 10); // the running build itself
    auto controller = makeController();
    checkNow(*controller, true);
    EXPECT_EQ(controller->state().kind, Kind::upToDate);
    // A check nobody asked for does not keep the earlier answer on show: upToDate gives way to
    // idle.
    checkNow(*controller, false);
    EXPECT_EQ(controller->state().kind, Kind::idle);

    // One fault for each of the next two checks. The same 404 ends in idle for the silent check
    // and in a message for the manual one.
    server.pushFaults(feedPath, {{.status = 404}, {.status = 404}});
    checkNow(*controller, false);
    EXPECT_EQ(controller->state().kind, Kind::idle);
    checkNow(*controller, true);
    EXPECT_EQ(failure(*controller), QStringLiteral("更新服务暂不可用。"));
}

TEST_F(UpdateControllerTest, PeriodicChecksStartAfterTheFirstDelayAndRepeat)
{
    publish(archiveOf(10), 10);
    UpdateController::Options options;
    options.firstCheckDelay = 100ms;
    options.checkInterval = 200ms;
    auto controller = makeController(std::nullopt, options);
    int finished = 0;
    // A set, because the number of rounds depends on timing and just the kinds of state matter.
    std::set<Kind> seen;
    QObject::connect(controller.get(), &UpdateController::checkFinished, controller.get(),
                     [&] { ++finished; });
    QObject::connect(controller.get(), &UpdateController::stateChanged, controller.get(),
                     [&] { seen.insert(controller->state().kind); });
    controller->start();
    controller->start(); // once only
    // No events have been handled since start, so the timer for the first check cannot have fired
    // yet.
    EXPECT_EQ(server.requestCount(feedPath), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished >= 3; }, 20000));
    // Each finished check has asked for the feed exactly once.
    EXPECT_EQ(server.requestCount(feedPath), finished);
    // A periodic check never shows "up to date".
    EXPECT_EQ(seen, (std::set<Kind>{Kind::checking, Kind::idle}));
}

TEST_F(UpdateControllerTest, ABuildTreeCopyIsBlockedMakesNoPeriodicChecksButStillChecksWhenAsked)
{
    const UpdateRelease release = publish(archiveOf(11, {}, "com.kelda.halcyon.dev"), 11);
    UpdateController::Options options;
    options.firstCheckDelay = 10ms;
    options.checkInterval = 10ms;
    auto controller = makeController(BundleInfo{}, options);
    EXPECT_EQ(controller->blocked(), QString::fromUtf8(UpdateController::notInstalledMessage));
    controller->start();
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount(feedPath), 0);

    // The build tree has no identifier: only a development bundle would match it.
    fs::remove_all(folder / "source-11");
    checkNow(*controller, true);
    EXPECT_EQ(failure(*controller), QStringLiteral("更新包内容与当前应用不符。"));
}

TEST_F(UpdateControllerTest, ABlockedCopyStillStagesButNeverStartsTheInstaller)
{
    const UpdateRelease release = publish(archiveOf(11), 11);
    BundleInfo unwritable = *BundleInfo::read(running);
    unwritable.bundlePath = "/proc/self/岚桥澄明AI.app"; // no account may write there
    auto controller = makeController(unwritable);
    EXPECT_EQ(controller->blocked(), QString::fromUtf8(UpdateController::notWritableMessage));
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    EXPECT_FALSE(controller->launchInstaller(true));
    EXPECT_FALSE(controller->installerLaunched());
    EXPECT_FALSE(fs::exists(folder / "work" / "install.sh"));
}

// Without an exchange of names the installed path would be empty between two renames.
TEST_F(UpdateControllerTest, ABundleOnAFileSystemThatCannotSwapFoldersIsBlocked)
{
    const auto mount = test::TestMount::withoutExchange(folder / "apps-real", folder / "apps-fuse");
    if (mount.unavailable())
        GTEST_SKIP() << *mount.unavailable();
    const fs::path bundle = folder / "apps-fuse" / updateBundleName;
    test::makeBundle(bundle, 10);
    EXPECT_EQ(UpdateController::blocker(*BundleInfo::read(bundle)),
              QString::fromUtf8(UpdateController::noExchangeMessage));
    EXPECT_EQ(UpdateController::blocker(*BundleInfo::read(running)), std::nullopt);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "apps-real"), {}), 1); // no probe left
}

TEST_F(UpdateControllerTest, APackagedCopyNeverChecksByItselfAndSaysWhyWhenAsked)
{
    publish(archiveOf(11), 11);
    // The file may be empty, as its presence alone marks the bundle as packaged. It is written
    // before makeController, so it is there when the controller looks.
    test::writeText(running / "Contents/package-managed", "");
    UpdateController::Options options;
    options.firstCheckDelay = 10ms;
    options.checkInterval = 10ms;
    // Writable for this account, yet the package manager owns it.
    auto controller = makeController(std::nullopt, options);
    EXPECT_EQ(controller->blocked(), QString::fromUtf8(UpdateController::notWritableMessage));
    controller->start();
    QTest::qWait(300);
    EXPECT_EQ(controller->state(), UpdateController::State::idle());

    checkNow(*controller, true);
    EXPECT_EQ(failure(*controller), QString::fromUtf8(UpdateController::notWritableMessage));
    // Unlike the build tree copy, a packaged one gives its answer without asking the server at
    // all.
    EXPECT_EQ(server.requestCount(feedPath), 0);
    // In a packaged copy this has to do nothing: even the work folder that would hold the mark is
    // not created.
    controller->recordHealthy();
    EXPECT_FALSE(fs::exists(folder / "work"));
}

TEST_F(UpdateControllerTest, AFailedUpdateShowsItsMessageOnlyWhenAskedForAndOffersNoInstall)
{
    const std::vector<std::pair<std::function<void(UpdateRelease&)>, const char*>> cases = {
        {[](UpdateRelease& r) { r.size += 1; }, "更新包下载不完整。"},
        {[](UpdateRelease& r) { r.sha256 = std::string(64, '0'); }, "更新包校验失败。"},
        {[](UpdateRelease& r) { r.build = 12; }, "更新包内容与当前应用不符。"},
    };
    for (const auto& [change, message] : cases) {
        SCOPED_TRACE(message);
        publish(archiveOf(11), 11, change);
        auto controller = makeController();
        checkNow(*controller, true);
        EXPECT_EQ(failure(*controller), QString::fromUtf8(message));
        EXPECT_FALSE(controller->staged());
        EXPECT_FALSE(controller->launchInstaller(false));
        checkNow(*controller, false);
        EXPECT_EQ(controller->state().kind, Kind::idle);
    }
}

TEST_F(UpdateControllerTest, TheInstallerStartsOnceWaitsForTheAppAndSwapsTheBundles)
{
    // Build 11 passes the start check the installer runs on it: it writes its health mark.
    const fs::path mark = folder / "work" / InstallFolder::healthMarkName;
    publish(archiveOf(11, {}, "com.kelda.halcyon",
                      "#!/bin/sh\necho build 11 > '" + mark.string() + "'\n"),
            11);
    test::RunningProgram app({"/usr/bin/sleep", "60"}); // the running application, until killed
    ASSERT_GT(app.pid(), 0);
    UpdateController::Options options;
    options.processId = app.pid();
    auto controller = makeController(std::nullopt, options);
    EXPECT_FALSE(controller->launchInstaller(false)); // nothing staged yet
    checkNow(*controller, true);
    ASSERT_EQ(controller->state().kind, Kind::ready);

    EXPECT_TRUE(controller->launchInstaller(false));
    EXPECT_TRUE(controller->installerLaunched());
    EXPECT_FALSE(controller->launchInstaller(false));
    // A copy of the running bundle's installer runs beside it, on the bundle's file system.
    EXPECT_TRUE(fs::exists(InstallFolder::installerCopyPath(running)));

    QTest::qWait(500);
    EXPECT_EQ(BundleInfo::read(running)->currentBuild(), 10); // still waiting
    app.kill();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return test::readText(folder / "work" / "install.log").find("\ninstalled\n") !=
                   std::string::npos;
        },
        20000));
    EXPECT_EQ(BundleInfo::read(running)->currentBuild(), 11);
    EXPECT_FALSE(fs::exists(*controller->staged()));
    EXPECT_FALSE(fs::exists(InstallFolder::incomingBundlePath(running)));
    EXPECT_FALSE(fs::exists(InstallFolder::installerCopyPath(running)));

    // A version that is up writes its mark.
    auto updated = makeController();
    updated->recordHealthy();
    EXPECT_EQ(test::readText(mark),
              "build 11\npid " + std::to_string(QCoreApplication::applicationPid()) + "\n");
}

TEST_F(UpdateControllerTest, ARefusedBuildIsNotOfferedAgainAndSaidSoWhenAskedUntilANewerOneIs)
{
    // What an installer leaves when build 11 failed to start and build 10 went back in place.
    fs::create_directories(folder / "work");
    test::writeText(folder / "work" / InstallFolder::rollbackNoticeName,
                    InstallFolder::RollbackNotice{11, "1.11"}.text());
    auto controller = makeController();
    EXPECT_EQ(controller->state(), UpdateController::State::failed(
                                       QStringLiteral("新版本 v1.11 未能启动，已恢复原版本。")));
    EXPECT_FALSE(fs::exists(folder / "work" / InstallFolder::rollbackNoticeName));

    publish(archiveOf(11), 11);
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::failed(
                                       QStringLiteral("新版本 v1.11 未能启动，已恢复原版本。")));
    EXPECT_EQ(server.requestCount("/archives/11.zip"), 0);

    controller = makeController(); // the next start: no notice, still refused
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_EQ(controller->refusedBuilds(), (std::set<std::int64_t>{11}));
    checkNow(*controller, false);
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_EQ(server.requestCount("/archives/11.zip"), 0);

    // Build 12 is published: the refusal of build 11 ends with it.
    const UpdateRelease newer = publish(archiveOf(12), 12);
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(newer));
    EXPECT_TRUE(controller->refusedBuilds().empty());
    EXPECT_TRUE(makeController()->refusedBuilds().empty());
}

TEST_F(UpdateControllerTest, AnUnusableUpdateAddressOrAMissingHostPartIsRefused)
{
    const BundleInfo bundle = *BundleInfo::read(running);
    const auto make = [&](const std::string& url, const UpdateController::Host& host) {
        UpdateController updater(deployment(url), host);
    };
    EXPECT_THROW(make("https://dl.example.cn/other/", {bundle, folder / "work", noProxy()}),
                 SettingsError);
    EXPECT_THROW(make({}, {bundle, folder / "work", {}}), std::invalid_argument);
    EXPECT_THROW(make({}, {bundle, {}, noProxy()}), std::invalid_argument);
    EXPECT_NO_THROW(make({}, {bundle, folder / "work", noProxy()}));
}

} // namespace
} // namespace halcyon
