#include "desktop/update/UpdateController.h"

#include "core/common/Errors.h"
#include "core/common/Sha256.h"
#include "core/http/CancellationError.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "desktop/update/UpdatePackage.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"
#include "unit/core/update/FeedSigning.h"
#include "unit/core/update/TestBundle.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = UpdateController::State::Kind;

constexpr const char* bundleName = "岚桥澄明AI.app";
std::string feedPath()
{
    return "/updates/" + std::string(UpdateFeed::platformIdentifier) + "/stable.json";
}

class UpdateControllerTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    test::TestHttpsServer server;
    test::FeedSigner signer;
    fs::path running = folder / "apps" / bundleName;

    void SetUp() override
    {
        test::makeBundle(running, 10);
        fs::copy_file(KELDA_INSTALLER_BINARY,
                      running / "Contents/bin" / InstallFolder::installerName);
    }

    // Publishes the zip as build's archive and a feed announcing it; change adjusts the release
    // after its true size and digest are filled in.
    UpdateRelease publish(const fs::path& zip, std::int64_t build,
                          const std::function<void(UpdateRelease&)>& change = {})
    {
        const std::string path = "/archives/" + std::to_string(build) + ".zip";
        server.serveFile(path, test::TestBody::fromFile(zip));
        UpdateRelease release{std::string(UpdateFeed::platformIdentifier),
                              "1." + std::to_string(build),
                              build,
                              server.url(path),
                              sha256HexOfFile(zip, 1 << 20),
                              static_cast<std::int64_t>(fs::file_size(zip)),
                              "修复若干问题",
                              1765843200.5};
        if (change)
            change(release);
        server.handle("GET", feedPath(), [this, release](const test::TestHttpRequest&) {
            return test::TestHttpResponse{200, {}, signer.envelope(release.toJson())};
        });
        return release;
    }

    // A sealed bundle of build, zipped; prepare may change the bundle before it is zipped.
    fs::path archiveOf(std::int64_t build, const std::function<void(const fs::path&)>& prepare = {},
                       const std::string& identifier = "com.kelda.halcyon",
                       const std::string& executable = {})
    {
        const fs::path source = folder / ("source-" + std::to_string(build)) / bundleName;
        fs::remove_all(source.parent_path());
        test::makeSealedBundle(source, build, signer.keys.privateKey, identifier, executable);
        if (prepare)
            prepare(source);
        fs::path zip = folder / ("archive-" + std::to_string(build) + ".zip");
        fs::remove(zip);
        UpdateArchive::create(source, zip);
        return zip;
    }

    std::unique_ptr<UpdateController>
    makeController(std::optional<platform::BundleInfo> bundle = std::nullopt,
                   UpdateController::Options options = {}, const std::string& channel = "stable")
    {
        options.bundle = bundle ? *bundle : *platform::BundleInfo::read(running);
        options.workFolder = folder / "work";
        return std::make_unique<UpdateController>(
            UpdateController::Deployment{server.url("/updates/"), signer.publicKey, channel,
                                         test::sharedTestAuthorityFile()},
            std::move(options));
    }

    // Runs one check to its end.
    static void checkNow(UpdateController& controller, bool manual)
    {
        int finished = 0;
        QObject context;
        QObject::connect(&controller, &UpdateController::checkFinished, &context,
                         [&] { ++finished; });
        controller.check(manual);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, 60000));
    }

    static QString failure(UpdateController& controller)
    {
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
    EXPECT_EQ(*controller->staged(), folder / "work" / "11" / bundleName);
    EXPECT_EQ(platform::BundleInfo::read(*controller->staged())->currentBuild(), 11);
    EXPECT_FALSE(fs::exists(folder / "work" / "11.zip")); // removed once unpacked
    EXPECT_EQ(fs::status(folder / "work").permissions(), fs::perms(0700));
    const auto feedRequests = server.requests();
    EXPECT_EQ(feedRequests.front().header("Cache-Control"), "no-cache");

    controller->check(false); // a periodic check leaves a ready update alone
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    EXPECT_EQ(server.requestCount("/archives/11.zip"), 1);
    EXPECT_EQ(server.requestCount(feedPath()), 2);
}

TEST_F(UpdateControllerTest, NothingNewerOrNoServiceShowsOnlyWhenAskedFor)
{
    publish(archiveOf(10), 10); // the running build itself
    auto controller = makeController();
    checkNow(*controller, true);
    EXPECT_EQ(controller->state().kind, Kind::upToDate);
    checkNow(*controller, false);
    EXPECT_EQ(controller->state().kind, Kind::idle);

    server.pushFaults(feedPath(), {{.status = 404}, {.status = 404}});
    checkNow(*controller, false);
    EXPECT_EQ(controller->state().kind, Kind::idle);
    checkNow(*controller, true);
    EXPECT_EQ(failure(*controller), QStringLiteral("更新服务暂不可用。"));
}

TEST_F(UpdateControllerTest, TheTestChannelAsksForTheTestFeed)
{
    publish(archiveOf(11), 11); // on the stable feed only
    auto controller = makeController(std::nullopt, {}, "test");
    checkNow(*controller, true);
    EXPECT_EQ(failure(*controller), QStringLiteral("更新服务暂不可用。"));
    EXPECT_EQ(server.requestCount("/updates/" + std::string(UpdateFeed::platformIdentifier) +
                                  "/test.json"),
              1);
    EXPECT_EQ(server.requestCount(feedPath()), 0);
}

TEST_F(UpdateControllerTest, PeriodicChecksStartAfterTheFirstDelayAndRepeat)
{
    publish(archiveOf(10), 10);
    UpdateController::Options options;
    options.firstCheckDelay = 100ms;
    options.checkInterval = 200ms;
    auto controller = makeController(std::nullopt, options);
    int finished = 0;
    std::set<Kind> seen;
    QObject::connect(controller.get(), &UpdateController::checkFinished, controller.get(),
                     [&] { ++finished; });
    QObject::connect(controller.get(), &UpdateController::stateChanged, controller.get(),
                     [&] { seen.insert(controller->state().kind); });
    controller->start();
    controller->start(); // once only
    EXPECT_EQ(server.requestCount(feedPath()), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished >= 3; }, 20000));
    EXPECT_EQ(server.requestCount(feedPath()), finished);
    // A periodic check never shows "up to date".
    EXPECT_EQ(seen, (std::set<Kind>{Kind::checking, Kind::idle}));
}

TEST_F(UpdateControllerTest, ABuildTreeCopyIsBlockedMakesNoPeriodicChecksButStillChecksWhenAsked)
{
    const UpdateRelease release = publish(archiveOf(11, {}, "com.kelda.halcyon.dev"), 11);
    UpdateController::Options options;
    options.firstCheckDelay = 10ms;
    options.checkInterval = 10ms;
    auto controller = makeController(platform::BundleInfo{}, options);
    EXPECT_EQ(controller->blocked(), QString::fromUtf8(UpdateController::notInstalledMessage));
    controller->start();
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount(feedPath()), 0);

    // The build tree has no identifier: only a development bundle would match it.
    fs::remove_all(folder / "source-11");
    checkNow(*controller, true);
    EXPECT_EQ(failure(*controller), QStringLiteral("更新包内容与当前应用不符。"));
}

TEST_F(UpdateControllerTest, ABlockedCopyStillStagesButNeverStartsTheInstaller)
{
    const UpdateRelease release = publish(archiveOf(11), 11);
    platform::BundleInfo unwritable = *platform::BundleInfo::read(running);
    unwritable.bundlePath = "/proc/self/岚桥澄明AI.app"; // no account may write there
    auto controller = makeController(unwritable);
    EXPECT_EQ(controller->blocked(), QString::fromUtf8(UpdateController::notWritableMessage));
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(release));
    EXPECT_FALSE(controller->launchInstaller(true));
    EXPECT_FALSE(controller->installerLaunched());
    EXPECT_FALSE(fs::exists(folder / "work" / "install.sh"));
}

TEST_F(UpdateControllerTest, APackagedCopyNeverChecksByItselfAndSaysWhyWhenAsked)
{
    publish(archiveOf(11), 11);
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
    EXPECT_EQ(server.requestCount(feedPath()), 0);
    controller->recordHealthy();
    EXPECT_FALSE(fs::exists(folder / "work"));
}

TEST_F(UpdateControllerTest, EveryVerificationFailureHasItsMessage)
{
    const auto tamper = [](const fs::path& bundle) {
        test::writeBundleFile(bundle / "Contents/bin/kelda-halcyon", "#!/bin/sh\necho evil\n",
                              fs::perms(0755));
    };
    const auto extra = [](const fs::path& bundle) {
        test::writeBundleFile(bundle / "Contents/Resources/extra", "not sealed");
    };
    struct Case {
        const char* name;
        std::function<fs::path()> archive;
        std::function<void(UpdateRelease&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"short body", [&] { return archiveOf(11); }, [](UpdateRelease& r) { r.size += 1; },
         "更新包下载不完整。"},
        {"long body", [&] { return archiveOf(11); }, [](UpdateRelease& r) { r.size -= 1; },
         "更新包下载不完整。"},
        {"digest", [&] { return archiveOf(11); },
         [](UpdateRelease& r) { r.sha256 = std::string(64, '0'); }, "更新包校验失败。"},
        {"two bundles",
         [&] {
             fs::path zip = folder / "two.zip";
             test::writeHostileZip(zip, {{"a.app/Contents/Info.plist", 0100644, "x"},
                                         {"b.app/Contents/Info.plist", 0100644, "x"}});
             return zip;
         },
         {},
         "更新包内容与当前应用不符。"},
        {"a link named like a bundle",
         [&] {
             fs::path zip = folder / "link.zip";
             test::writeHostileZip(zip, {{"real/Contents/Info.plist", 0100644, "x"},
                                         {"岚桥澄明AI.app", 0120777, "real"}});
             return zip;
         },
         {},
         "更新包内容与当前应用不符。"},
        {"other identifier",
         [&] { return archiveOf(11, {}, "com.other.app"); },
         {},
         "更新包内容与当前应用不符。"},
        {"other build", [&] { return archiveOf(12); }, {}, "更新包内容与当前应用不符。"},
        {"tampered file", [&] { return archiveOf(11, tamper); }, {}, "更新包校验失败（seal）。"},
        {"extra file", [&] { return archiveOf(11, extra); }, {}, "更新包校验失败（seal）。"},
        {"dot-dot entry",
         [&] {
             fs::path zip = folder / "evil.zip";
             test::writeHostileZip(zip, {{"../evil", 0100644, "x"}});
             return zip;
         },
         {},
         "更新包校验失败（unzip）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.archive(), 11, c.change);
        auto controller = makeController();
        checkNow(*controller, true);
        EXPECT_EQ(failure(*controller), QString::fromUtf8(c.message));
        EXPECT_FALSE(controller->launchInstaller(false));
        checkNow(*controller, false);
        EXPECT_EQ(controller->state().kind, Kind::idle);
        EXPECT_FALSE(fs::exists(folder / "evil"));
        if (std::string(c.message) == "更新包下载不完整。") {
            EXPECT_TRUE(fs::is_empty(folder / "work")); // nothing of it is kept
        }
    }
}

TEST_F(UpdateControllerTest, TheInstallerStartsOnceWaitsForTheAppAndSwapsTheBundles)
{
    // Build 11 passes the start check the installer runs on it: it writes its health mark.
    const fs::path mark = folder / "work" / InstallFolder::healthMarkName;
    publish(archiveOf(11, {}, "com.kelda.halcyon",
                      "#!/bin/sh\necho build 11 > '" + mark.string() + "'\n"),
            11);
    QProcess app; // stands in for the running application until it is killed
    app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(app.waitForStarted());
    UpdateController::Options options;
    options.processId = app.processId();
    auto controller = makeController(std::nullopt, options);
    EXPECT_FALSE(controller->launchInstaller(false)); // nothing staged yet
    checkNow(*controller, true);
    ASSERT_EQ(controller->state().kind, Kind::ready);

    EXPECT_TRUE(controller->launchInstaller(false));
    EXPECT_TRUE(controller->installerLaunched());
    EXPECT_FALSE(controller->launchInstaller(false));
    // A copy of the running bundle's installer runs from the work folder.
    EXPECT_TRUE(fs::exists(folder / "work" / InstallFolder::installerName));

    QTest::qWait(500);
    EXPECT_EQ(platform::BundleInfo::read(running)->currentBuild(), 10); // still waiting
    app.kill();
    app.waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return test::readText(folder / "work" / "install.log").find("\ninstalled\n") !=
                   std::string::npos;
        },
        20000));
    EXPECT_EQ(platform::BundleInfo::read(running)->currentBuild(), 11);
    EXPECT_FALSE(fs::exists(*controller->staged()));
    // Build 11 passed its start check: the replaced bundle is gone.
    EXPECT_FALSE(fs::exists(InstallFolder::oldBundlePath(running)));

    // A version that is up writes its mark and drops a replaced bundle left by a relaunch.
    fs::create_directories(InstallFolder::oldBundlePath(running));
    auto updated = makeController();
    updated->recordHealthy();
    EXPECT_FALSE(fs::exists(InstallFolder::oldBundlePath(running)));
    EXPECT_EQ(test::readText(mark),
              "build 11\npid " + std::to_string(QCoreApplication::applicationPid()) + "\n");
}

TEST_F(UpdateControllerTest, ARolledBackBuildIsShownOnceAndNeverOfferedAgainWhileANewerOneIs)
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
    EXPECT_EQ(controller->state().kind, Kind::upToDate);
    EXPECT_EQ(server.requestCount("/archives/11.zip"), 0);

    controller = makeController(); // the next start: no notice, still refused
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_EQ(controller->refusedBuilds(), (std::set<std::int64_t>{11}));
    checkNow(*controller, false);
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_EQ(server.requestCount("/archives/11.zip"), 0);

    const UpdateRelease newer = publish(archiveOf(12), 12);
    checkNow(*controller, true);
    EXPECT_EQ(controller->state(), UpdateController::State::ready(newer));
}

TEST_F(UpdateControllerTest, TheUpdateAddressMustBeHttpsWithAHostAndEndInUpdates)
{
    for (const char* url : {"http://dl.example.cn/updates/", "https:///updates/",
                            "https://dl.example.cn/updates", "https://dl.example.cn/other/", ""}) {
        UpdateController::Options options;
        options.bundle = *platform::BundleInfo::read(running);
        options.workFolder = folder / "work";
        const auto make = [&] {
            UpdateController updater({url, signer.publicKey, "stable", {}}, options);
        };
        EXPECT_THROW(make(), SettingsError) << url;
    }
    EXPECT_NO_THROW(makeController());
}

TEST_F(UpdateControllerTest, AStopDuringStagingLeavesNoHalfStagedFolder)
{
    const fs::path zip = archiveOf(11);
    const UpdateRelease release{std::string(UpdateFeed::platformIdentifier),
                                "1.11",
                                11,
                                "https://dl.example.cn/updates/11.zip",
                                sha256HexOfFile(zip, 1 << 20),
                                static_cast<std::int64_t>(fs::file_size(zip)),
                                "",
                                0};
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(UpdatePackage::stage(zip, folder / "work" / "11", release, "com.kelda.halcyon",
                                      signer.publicKey, stop.get_token()),
                 CancellationError);
    EXPECT_FALSE(fs::exists(folder / "work" / "11"));
}

} // namespace
} // namespace halcyon
