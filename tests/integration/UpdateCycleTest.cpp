#include "core/update/BundleInfo.h"
#include "core/update/BundleSeal.h"
#include "core/update/InstallFolder.h"
#include "core/update/UpdateFeed.h"
#include "desktop/update/UpdateController.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificateAuthority.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpsServer.h"
#include "support/TestMount.h"
#include "unit/core/update/TestBundle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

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
        ASSERT_EQ(BundleInfo::read(installed)->currentBuild(), 10);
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
        const std::int64_t build = BundleInfo::read(bundle)->currentBuild();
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

    // Starts the installed application, as its desktop entry does; with environment on top.
    qint64 startInstalled(const std::vector<std::pair<QString, QString>>& environment = {})
    {
        QProcess process;
        QProcessEnvironment env = UpdateCycleTest::environment();
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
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

    // Nothing of an install is left beside the installed bundle or in the work folder, once the
    // installer has ended (it removes its copy last, after its last log line).
    void expectSettled() const
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !fs::exists(InstallFolder::installerCopyPath(installed)); }, 30000));
        EXPECT_FALSE(fs::exists(InstallFolder::incomingBundlePath(installed)));
        EXPECT_FALSE(fs::exists(work / InstallFolder::journalName));
    }
    bool refused() const
    {
        return fs::exists(work / InstallFolder::rollbackNoticeName) ||
               fs::exists(work.parent_path() / "refused-builds");
    }

    // Stages a sealed build in the work folder as the application leaves it, and starts the
    // installer as the application does at quit (for an application that has ended): a copy
    // beside the bundle at target.
    pid_t startInstaller(const fs::path& bundle, const fs::path& target)
    {
        const fs::path staged = work / "11" / bundleName;
        fs::remove_all(staged.parent_path());
        fs::create_directories(staged.parent_path());
        fs::permissions(work, fs::perms(0700));
        fs::copy(bundle, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path copy = InstallFolder::installerCopyPath(target);
        fs::copy_file(KELDA_INSTALLER_BINARY, copy, fs::copy_options::overwrite_existing);
        return test::startProgram({copy.string(), work.string(), publicKey,
                                   std::to_string(test::endedProcessId()), staged.string(),
                                   target.string(), "0"});
    }

    // Seals build 10 where it is installed, so that the tests can check it is still whole.
    void sealInstalled() const
    {
        kelda({QStringLiteral("seal"), q(installed), QStringLiteral("--key"), q(key)});
    }

    // An update controller of the installed build in this process, standing in for a build
    // that quits at once (its process has ended when the installer looks).
    std::unique_ptr<UpdateController> installedController()
    {
        QProcess app;
        app.start(QStringLiteral("true"), {});
        EXPECT_TRUE(app.waitForStarted());
        UpdateController::Options options;
        options.processId = app.processId();
        options.healthGrace = 30s;
        app.waitForFinished();
        return std::make_unique<UpdateController>(
            UpdateController::Deployment{server.url("/updates/"), publicKey, "stable",
                                         test::sharedTestAuthorityFile()},
            UpdateController::Host{*BundleInfo::read(installed), work, noProxy()}, options);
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
    EXPECT_EQ(BundleInfo::read(installed)->currentBuild(), 11);
    EXPECT_TRUE(healthMarkSays(11));
    expectSettled();

    // Build 11 starts from the same place.
    const qint64 build11 = startInstalled();
    EXPECT_TRUE(QTest::qWaitFor([&] { return markedProcess() == build11; }, 60000))
        << test::readText(scratch / "app.err");
}

// At quit nothing is started: the installer proves build 11 with its headless start check. A
// build 11 that fails it never replaces build 10, which says so once and is offered build 11
// no more; a manual check that finds build 11 again says so again; build 12 is offered as usual.
TEST_F(UpdateCycleTest, ABuildThatFailsItsStartCheckIsRefusedAndSaidSoWhenAskedUntilANewerOne)
{
    publish(makeAppBundle(11, "#!/bin/sh\nexit 1\n"));
    {
        auto updater = installedController();
        checkUntil(*updater, UpdateController::State::Kind::ready);
        ASSERT_TRUE(updater->launchInstaller(false));
        ASSERT_TRUE(logShows("new version failed its start check, old app kept")) << installLog();
    }
    EXPECT_EQ(BundleInfo::read(installed)->currentBuild(), 10);
    expectSettled();
    EXPECT_EQ(installLog().find("installed"), std::string::npos) << installLog();

    const auto refusal =
        UpdateController::State::failed(QStringLiteral("新版本 v1.11 未能启动，已恢复原版本。"));
    auto updater = installedController();
    EXPECT_EQ(updater->state(), refusal);
    const int archiveRequests = server.requestCount("/updates/kelda-halcyon-11.zip");
    checkUntil(*updater, UpdateController::State::Kind::failed);
    EXPECT_EQ(updater->state(), refusal); // not "已是最新版本"
    EXPECT_EQ(server.requestCount("/updates/kelda-halcyon-11.zip"), archiveRequests);
    EXPECT_EQ(installedController()->state().kind, UpdateController::State::Kind::idle); // once

    publish(makeAppBundle(12));
    checkUntil(*installedController(), UpdateController::State::Kind::ready);
}

// "重启并更新": the installer proves build 11 with its start check beside build 10, swaps it in
// and starts it. Whatever the started window does then (hand over to a copy that runs, or find
// no display) does not undo the install; a build that fails the check never replaces build 10,
// which is started instead.
TEST_F(UpdateCycleTest, ARestartKeepsTheNewBuildOnceItsStartCheckPassedWhateverItsWindowDoes)
{
    struct Case {
        const char* name;
        std::string program; // empty: the real application
        bool runningCopy;    // another copy of the application holds the window
        bool noDisplay;      // the window's display has gone
        std::int64_t upAfterwards;
        const char* outcome;
    };
    const Case cases[] = {
        {"healthy", {}, false, false, 11, "installed"},
        {"fails its start check", "#!/bin/sh\nexit 1\n", false, false, 10,
         "new version failed its start check, old app kept"},
        {"hands over to a running copy", {}, true, false, 11, "installed"},
        {"display gone", {}, false, true, 11, "installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::remove(work.parent_path() / "refused-builds");
        publish(makeAppBundle(11, c.program));
        qint64 running = 0;
        if (c.runningCopy) {
            // Build 10 itself, up, with a feed it cannot reach (so it never stages anything).
            running = startInstalled({{QStringLiteral("KELDA_UPDATE_BASE_URL"),
                                       QStringLiteral("https://127.0.0.1:9/updates/")}});
            ASSERT_TRUE(healthMarkSays(10)) << test::readText(scratch / "app.err");
        }
        auto updater = installedController();
        checkUntil(*updater, UpdateController::State::Kind::ready);
        {
            test::ScopedEnvironment display;
            if (c.noDisplay) {
                display.set("QT_QPA_PLATFORM", "xcb");
                display.set("DISPLAY", ":97");
                display.unset("WAYLAND_DISPLAY");
            }
            ASSERT_TRUE(updater->launchInstaller(true));
            ASSERT_TRUE(logShows(c.outcome)) << installLog();
        }
        ASSERT_TRUE(logShows("started build " + std::to_string(c.upAfterwards))) << installLog();
        // The installer has ended (its copy goes last): nothing it does comes after this.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !fs::exists(InstallFolder::installerCopyPath(installed)); }, 60000));
        EXPECT_EQ(BundleInfo::read(installed)->currentBuild(), c.upAfterwards);
        expectSettled();
        EXPECT_EQ(refused(), c.upAfterwards == 10);
        if (!c.runningCopy && !c.noDisplay) {
            // The started build's window comes up.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return healthMarkSays(c.upAfterwards, 1s) && markedProcess() != 0 &&
                           ::kill(static_cast<pid_t>(markedProcess()), 0) == 0;
                },
                60000));
            started.push_back(markedProcess());
            ::kill(static_cast<pid_t>(markedProcess()), SIGTERM);
            EXPECT_TRUE(ended(markedProcess()));
        }
        if (running != 0) {
            EXPECT_EQ(::kill(static_cast<pid_t>(running), 0), 0); // still the one window
            ::kill(static_cast<pid_t>(running), SIGTERM);
            EXPECT_TRUE(ended(running));
        }
        // Back to build 10 for the next case.
        fs::remove_all(installed);
        fs::copy(scratch / "build-10" / bundleName, installed,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

// The whole cycle under a strict umask: the installed copy has the staged bundle's modes, so it
// still matches its seal.
TEST_F(UpdateCycleTest, UnderAStrictUmaskTheInstalledBuildMatchesItsSeal)
{
    publish(makeAppBundle(11));
    const mode_t previous = ::umask(077); // the controller's staging and the installer's
    {
        auto updater = installedController();
        checkUntil(*updater, UpdateController::State::Kind::ready);
        EXPECT_TRUE(updater->launchInstaller(false));
        EXPECT_TRUE(logShows("installed")) << installLog();
    }
    ::umask(previous);
    EXPECT_EQ(BundleInfo::read(installed)->currentBuild(), 11);
    EXPECT_NO_THROW(BundleSeal::verify(installed, publicKey));
    EXPECT_EQ(fs::status(installed / "Contents/bin").permissions(), fs::perms(0755));
    expectSettled();
}

// A hardened home mounts ~/.cache noexec: the update is staged there, but the installer runs
// beside the bundle.
TEST_F(UpdateCycleTest, AnUpdateInstallsWhenTheCacheFolderCannotRunPrograms)
{
    const auto mount = test::TestMount::noexecTmpfs(work.parent_path());
    if (mount.unavailable())
        GTEST_SKIP() << *mount.unavailable();
    publish(makeAppBundle(11));
    {
        auto updater = installedController();
        checkUntil(*updater, UpdateController::State::Kind::ready);
        ASSERT_TRUE(updater->launchInstaller(false)) << updater->state().text.toStdString();
        ASSERT_TRUE(logShows("installed")) << installLog();
    }
    EXPECT_EQ(BundleInfo::read(installed)->currentBuild(), 11);
    EXPECT_TRUE(healthMarkSays(11));
    expectSettled();
    fs::remove_all(work); // before the mount goes
}

// On a file system without RENAME_EXCHANGE (bindfs, FUSE) the old bundle would have to be
// renamed aside before the new one could take its name, leaving nothing there in between: the
// copy there is blocked, and an installer started all the same leaves build 10 as it is.
TEST_F(UpdateCycleTest, OnAFileSystemThatCannotSwapFoldersNothingIsReplaced)
{
    const fs::path real = scratch / "opt-real";
    const auto mount = test::TestMount::withoutExchange(real, scratch / "opt");
    if (mount.unavailable())
        GTEST_SKIP() << *mount.unavailable();
    const fs::path target = scratch / "opt" / bundleName;
    fs::copy(installed, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    kelda({QStringLiteral("seal"), q(target), QStringLiteral("--key"), q(key)});
    EXPECT_EQ(UpdateController::blocker(*BundleInfo::read(target)),
              QString::fromUtf8(UpdateController::noExchangeMessage));

    const fs::path build11 = makeAppBundle(11);
    kelda({QStringLiteral("seal"), q(build11), QStringLiteral("--key"), q(key)});
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(test::exitCodeOf(startInstaller(build11, target)), 1);
    EXPECT_TRUE(logShows("file system cannot swap folders in one step, old app kept"))
        << installLog();
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_NO_THROW(BundleSeal::verify(target, publicKey));
    EXPECT_EQ(BundleInfo::read(target)->currentBuild(), 10);
    EXPECT_TRUE(fs::exists(work / "11" / bundleName)); // still staged
    EXPECT_EQ(std::distance(fs::directory_iterator(real), {}), 1) << "only the bundle is left";
}

// The installer of a build that fails its start check, killed as each step of its journal
// begins: build 10 stays in place, whole, and its next start clears what the kill left.
TEST_F(UpdateCycleTest, KilledAtEachStepOfABrokenBuildsInstallTheOldBuildStaysAndStartsClean)
{
    sealInstalled();
    // Slow to fail, so that the kill lands while its check runs.
    const fs::path build11 = makeAppBundle(11, "#!/bin/sh\nsleep 3\nexit 1\n");
    kelda({QStringLiteral("seal"), q(build11), QStringLiteral("--key"), q(key)});
    const fs::path journal = work / InstallFolder::journalName;
    // Killed before its first step: only its copy is left, and the next start removes it.
    fs::copy_file(KELDA_INSTALLER_BINARY, InstallFolder::installerCopyPath(installed));
    const qint64 first = startInstalled();
    ASSERT_TRUE(healthMarkSays(10));
    expectSettled();
    ::kill(static_cast<pid_t>(first), SIGTERM);
    ASSERT_TRUE(ended(first));

    for (const char* phase : {"copy", "prove"}) {
        SCOPED_TRACE(phase);
        fs::remove(work / InstallFolder::logName);
        const pid_t installer = startInstaller(build11, installed);
        const std::string step = std::string(R"("phase":")") + phase + "\"";
        bool seen = false;
        for (int poll = 0; poll < 20000 && !seen; ++poll) {
            std::error_code ignored;
            seen = fs::exists(journal, ignored) &&
                   test::readText(journal).find(step) != std::string::npos;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(seen) << installLog();
        ::kill(installer, SIGKILL);
        EXPECT_EQ(test::exitCodeOf(installer), 128 + SIGKILL);
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_EQ(BundleInfo::read(installed)->currentBuild(), 10);

        // First thing at a start, before even a deployment that cannot be read ends it.
        QProcess broken;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("KELDA_FEED_PUBLIC_KEY"), QStringLiteral("not-a-key"));
        broken.setProcessEnvironment(env);
        broken.start(q(installed / "Contents/bin/kelda-halcyon"), {});
        ASSERT_TRUE(broken.waitForFinished(60000));
        EXPECT_EQ(broken.exitCode(), 1) << broken.readAllStandardError().toStdString();
        EXPECT_TRUE(logShows("cut install undone, old app kept")) << installLog();
        expectSettled();

        const qint64 next = startInstalled();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return healthMarkSays(10, 1s) && markedProcess() == next; }, 60000))
            << installLog() << test::readText(scratch / "app.err");
        EXPECT_NO_THROW(BundleSeal::verify(installed, publicKey));
        expectSettled();
        ::kill(static_cast<pid_t>(next), SIGTERM);
        EXPECT_TRUE(ended(next));
    }
}

} // namespace
} // namespace halcyon
