#include "core/update/InstallFolder.h"
#include "core/update/UpdateFeed.h"
#include "desktop/update/UpdateController.h"
#include "platform/BundleInfo.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificateAuthority.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpsServer.h"
#include "unit/core/update/TestBundle.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* bundleName = "岚桥澄明AI.app";

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// The whole self-update between two real bundles of the application: build 10 installed by the
// install script into a private home, build 11 sealed and published by kelda-template on a real
// HTTPS server. Both hold the real application binary; only their Info.plist differs.
class UpdateCycleTest : public testing::Test {
protected:
    // This process's private user folders: the applications it starts, and the installer they
    // start, share them.
    fs::path home = test::isolatedHome();
    test::TemporaryDirectory scratch;
    test::TestHttpsServer server; // also makes its authority trusted for the children
    fs::path key = scratch / "feed.pem";
    std::string publicKey;
    fs::path installed = home / ".local/opt" / bundleName;
    fs::path work = home / "cache/com.kelda.halcyon/updates";
    std::vector<qint64> started; // application processes to end after the test
    test::ScopedEnvironment deployment;

    void SetUp() override
    {
        const auto keygen = kelda({QStringLiteral("keygen"), q(key)});
        ASSERT_EQ(keygen.first, 0);
        publicKey = keygen.second;
        // A build relaunched by an installer this process starts inherits this environment.
        deployment.set("KELDA_UPDATE_BASE_URL", server.url("/updates/"));
        deployment.set("KELDA_FEED_PUBLIC_KEY", publicKey);
        deployment.set("SSL_CERT_FILE", test::sharedTestAuthorityFile().string());
        std::error_code ignored;
        fs::remove_all(work, ignored);
        fs::remove(work.parent_path() / "refused-builds", ignored);
        fs::remove_all(installed, ignored);
        const fs::path build10 = makeAppBundle(10);
        QProcess install;
        install.setProcessEnvironment(environment());
        install.start(QStringLiteral(HALCYON_SOURCE_DIR "/scripts/install-bundle"), {q(build10)});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        ASSERT_EQ(platform::BundleInfo::read(installed)->currentBuild(), 10);
    }

    void TearDown() override
    {
        for (const qint64 pid : started)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    static std::pair<int, std::string> kelda(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(KELDA_TEMPLATE_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return {process.exitCode(), process.readAllStandardOutput().trimmed().toStdString()};
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // A bundle of build holding the real application; program replaces it when given.
    fs::path makeAppBundle(std::int64_t build, const std::string& program = {})
    {
        fs::path bundle = scratch / ("build-" + std::to_string(build)) / bundleName;
        fs::remove_all(bundle);
        test::writeBundleFile(bundle / "Contents/Info.plist",
                              test::infoPlistText("com.kelda.halcyon", std::to_string(build),
                                                  "1." + std::to_string(build)));
        fs::create_directories(bundle / "Contents/bin");
        if (program.empty())
            fs::copy_file(KELDA_HALCYON_BINARY, bundle / "Contents/bin/kelda-halcyon");
        else
            test::writeBundleFile(bundle / "Contents/bin/kelda-halcyon", program, fs::perms(0755));
        fs::copy_file(KELDA_INSTALLER_BINARY,
                      bundle / "Contents/bin" / InstallFolder::installerName);
        fs::create_directories(bundle / "Contents/Resources");
        fs::copy_file(HALCYON_SOURCE_DIR "/cmake/bundle/kelda-halcyon.desktop.in",
                      bundle / "Contents/Resources/kelda-halcyon.desktop.in");
        return bundle;
    }

    // Seals a build and publishes it on the stable channel of the server.
    void publish(const fs::path& bundle)
    {
        const std::int64_t build = platform::BundleInfo::read(bundle)->currentBuild();
        const std::string platform(UpdateFeed::platformIdentifier);
        kelda({QStringLiteral("seal"), q(bundle), QStringLiteral("--key"), q(key)});
        const fs::path out = scratch / "published";
        fs::remove_all(out);
        kelda({QStringLiteral("publish-update"), q(bundle), q(out), QStringLiteral("--key"), q(key),
               QStringLiteral("--base"), QString::fromStdString(server.url("/updates")),
               QStringLiteral("--channel"), QStringLiteral("stable")});
        server.serveFile("/updates/" + platform + "/stable.json",
                         test::TestBody::fromFile(out / platform / "stable.json"));
        const std::string archive = "kelda-halcyon-" + std::to_string(build) + ".zip";
        server.serveFile("/updates/" + archive, test::TestBody::fromFile(out / archive));
    }

    // Starts the installed application, as its desktop entry does.
    qint64 startInstalled()
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProgram(q(installed / "Contents/bin/kelda-halcyon"));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(q(scratch / "app.err"));
        qint64 pid = 0;
        EXPECT_TRUE(process.startDetached(&pid));
        started.push_back(pid);
        return pid;
    }

    // The health mark of the build now up: "build <n>\npid <pid>\n".
    bool healthMarkSays(std::int64_t build, std::chrono::milliseconds within = 60s) const
    {
        const fs::path mark = work / InstallFolder::healthMarkName;
        return QTest::qWaitFor(
            [&] {
                return fs::exists(mark) &&
                       test::readText(mark).starts_with("build " + std::to_string(build) + "\n");
            },
            static_cast<int>(within.count()));
    }

    qint64 markedProcess() const
    {
        const std::string text = test::readText(work / InstallFolder::healthMarkName);
        const auto at = text.find("pid ");
        return at == std::string::npos ? 0 : std::stoll(text.substr(at + 4));
    }

    std::string installLog() const
    {
        return fs::exists(work / "install.log") ? test::readText(work / "install.log") : "";
    }
    bool logShows(const std::string& line, int within = 60000) const
    {
        return QTest::qWaitFor(
            [&] { return installLog().find("\n" + line + "\n") != std::string::npos; }, within);
    }

    static bool ended(qint64 pid)
    {
        return QTest::qWaitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 30000);
    }

    fs::path oldBundle() const { return InstallFolder::oldBundlePath(installed); }

    // An update controller of the installed build in this process, standing in for a build
    // that quits at once (its process has ended when the installer looks).
    std::unique_ptr<UpdateController> installedController()
    {
        QProcess app;
        app.start(QStringLiteral("true"), {});
        EXPECT_TRUE(app.waitForStarted());
        UpdateController::Options options;
        options.bundle = *platform::BundleInfo::read(installed);
        options.workFolder = work;
        options.processId = app.processId();
        options.healthGrace = 30s;
        app.waitForFinished();
        return std::make_unique<UpdateController>(
            UpdateController::Deployment{server.url("/updates/"), publicKey, "stable",
                                         test::sharedTestAuthorityFile()},
            options);
    }

    void checkUntil(UpdateController& updater, UpdateController::State::Kind kind)
    {
        updater.check(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state().kind == kind; }, 60000))
            << updater.state().text.toStdString();
    }
};

TEST_F(UpdateCycleTest, TheRunningApplicationStagesTheUpdateInstallsItOnQuitAndTheNewBuildTakesOver)
{
    publish(makeAppBundle(11));
    const qint64 build10 = startInstalled();
    ASSERT_TRUE(healthMarkSays(10)) << test::readText(scratch / "app.err");
    EXPECT_EQ(markedProcess(), build10);

    // The first periodic check comes 20 s after the window; the staged bundle is verified last.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(work / "11" / bundleName); }, 90000));
    QTest::qWait(3000);

    // The host ends the session: the quit flow starts the installer, which waits for the exit.
    ::kill(static_cast<pid_t>(build10), SIGTERM);
    ASSERT_TRUE(ended(build10));
    // Build 11's headless start check passed: it is in place and the old bundle is gone.
    ASSERT_TRUE(logShows("installed")) << installLog();
    EXPECT_EQ(platform::BundleInfo::read(installed)->currentBuild(), 11);
    EXPECT_TRUE(healthMarkSays(11));
    EXPECT_FALSE(fs::exists(oldBundle()));
    EXPECT_FALSE(fs::exists(work / InstallFolder::journalName));

    // Build 11 starts from the same place.
    const qint64 build11 = startInstalled();
    EXPECT_TRUE(QTest::qWaitFor([&] { return markedProcess() == build11; }, 60000))
        << test::readText(scratch / "app.err");
}

// At quit nothing is started: the installer proves build 11 with its headless start check. A
// build 11 that fails it goes, build 10 comes back, says so once, and is offered build 11 never
// again, build 12 as usual.
TEST_F(UpdateCycleTest, AtQuitABuildThatFailsItsStartCheckIsRolledBackAndNeverOfferedAgain)
{
    publish(makeAppBundle(11, "#!/bin/sh\nexit 1\n"));
    {
        auto updater = installedController();
        checkUntil(*updater, UpdateController::State::Kind::ready);
        ASSERT_TRUE(updater->launchInstaller(false));
        ASSERT_TRUE(logShows("restored old app")) << installLog();
    }
    EXPECT_EQ(platform::BundleInfo::read(installed)->currentBuild(), 10);
    EXPECT_FALSE(fs::exists(oldBundle()));
    EXPECT_FALSE(fs::exists(InstallFolder::incomingBundlePath(installed)));
    EXPECT_EQ(installLog().find("installed"), std::string::npos) << installLog();

    auto updater = installedController();
    EXPECT_EQ(updater->state(), UpdateController::State::failed(
                                    QStringLiteral("新版本 v1.11 未能启动，已恢复原版本。")));
    const int archiveRequests = server.requestCount("/updates/kelda-halcyon-11.zip");
    checkUntil(*updater, UpdateController::State::Kind::upToDate);
    EXPECT_EQ(server.requestCount("/updates/kelda-halcyon-11.zip"), archiveRequests);
    EXPECT_EQ(installedController()->state().kind, UpdateController::State::Kind::idle); // once

    publish(makeAppBundle(12));
    checkUntil(*installedController(), UpdateController::State::Kind::ready);
}

// "重启并更新": the installer swaps the bundles and starts build 11 itself; a build 11 that ends
// without its health mark is replaced by build 10 again, which is started instead.
TEST_F(UpdateCycleTest, ARelaunchedBuildKeepsItsPlaceOnlyOnceItIsUp)
{
    struct Case {
        const char* name;
        std::string program; // empty: the real application
        std::int64_t upAfterwards;
        const char* outcome;
    };
    const Case cases[] = {
        {"healthy", {}, 11, "healthy"},
        {"ends at once", "#!/bin/sh\nexit 1\n", 10,
         "new version ended without health mark, restored old app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        publish(makeAppBundle(11, c.program));
        auto updater = installedController();
        checkUntil(*updater, UpdateController::State::Kind::ready);

        ASSERT_TRUE(updater->launchInstaller(true));
        ASSERT_TRUE(logShows(c.outcome)) << installLog();
        ASSERT_TRUE(healthMarkSays(c.upAfterwards)) << installLog();
        started.push_back(markedProcess());
        EXPECT_EQ(platform::BundleInfo::read(installed)->currentBuild(), c.upAfterwards);
        EXPECT_FALSE(fs::exists(oldBundle()));
        const bool rolledBack = c.upAfterwards == 10;
        EXPECT_EQ(fs::exists(work / InstallFolder::rollbackNoticeName) ||
                      fs::exists(work.parent_path() / "refused-builds"),
                  rolledBack);
        ::kill(static_cast<pid_t>(markedProcess()), SIGTERM);
        EXPECT_TRUE(ended(markedProcess()));

        // Back to build 10 for the next case.
        if (c.upAfterwards != 10) {
            fs::remove_all(installed);
            fs::copy(scratch / "build-10" / bundleName, installed, fs::copy_options::recursive);
        }
    }
}

} // namespace
} // namespace halcyon
