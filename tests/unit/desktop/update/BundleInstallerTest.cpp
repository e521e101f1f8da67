#include "core/update/BundleInfo.h"
#include "core/update/BundleSeal.h"
#include "core/update/InstallFolder.h"
#include "support/ChildProcess.h"
#include "support/RunningProgram.h"
#include "support/TemporaryDirectory.h"
#include "unit/core/update/FeedSigning.h"
#include "unit/core/update/TestBundle.h"

#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

// The installer program (kelda-installer) on two small sealed bundles whose programs are
// scripts: build 10 installed, build 11 staged in the work folder. The installer runs from a
// copy beside the installed bundle, as the application starts it.
class BundleInstallerTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    test::FeedSigner signer;
    fs::path work = folder / "work";
    fs::path target = folder / "apps" / "岚桥澄明AI.app";
    fs::path staged = work / "11" / "岚桥澄明AI.app";
    fs::path installer = InstallFolder::installerCopyPath(target);
    fs::path mark = work / InstallFolder::healthMarkName;
    fs::path incoming = InstallFolder::incomingBundlePath(target);
    fs::path started = folder / "started";

    // A bundle program that notes each start; a healthy one writes the health mark when it
    // starts and passes the start check, an unhealthy one fails the check and writes nothing.
    std::string program(std::int64_t build, bool healthy, const std::string& tail = {}) const
    {
        const std::string b = std::to_string(build);
        return "#!/bin/sh\necho build " + b + " \"$1\" >> '" + started.string() + "'\n" + tail +
               (healthy ? "echo build " + b + " > '" + mark.string() + "'\n" : "") +
               "[ \"$1\" = --check-start ] && exit " + (healthy ? "0" : "1") + "\nexit 0\n";
    }

    void SetUp() override
    {
        test::makeSealedBundle(target, 10, signer.keys.privateKey, "com.kelda.halcyon",
                               program(10, true));
        stage(true);
    }

    void stage(bool healthy, const std::string& tail = {})
    {
        fs::remove_all(staged);
        test::makeSealedBundle(staged, 11, signer.keys.privateKey, "com.kelda.halcyon",
                               program(11, healthy, tail));
    }

    // Runs a fresh copy of the installer to its end; returns its exit code.
    int runInstaller(std::vector<std::string> arguments)
    {
        fs::copy_file(KELDA_INSTALLER_BINARY, installer, fs::copy_options::overwrite_existing);
        arguments.insert(arguments.begin(), installer.string());
        return test::exitCodeOf(test::startProgram(arguments));
    }

    // Installs for the process pid; returns the exit code.
    int install(pid_t pid, bool relaunch, int graceSeconds = 30, int polls = 600)
    {
        return runInstaller({work.string(), signer.publicKey, std::to_string(pid), staged.string(),
                             target.string(), relaunch ? "1" : "0", std::to_string(graceSeconds),
                             std::to_string(polls)});
    }
    int resume() { return runInstaller({"--resume", work.string()}); }

    std::string log() const
    {
        return fs::exists(work / InstallFolder::logName)
                   ? test::readText(work / InstallFolder::logName)
                   : "";
    }
    bool logHas(const std::string& line) const
    {
        return log().find("\n" + line + "\n") != std::string::npos;
    }
    std::string startedBuilds() const { return fs::exists(started) ? test::readText(started) : ""; }
    static std::int64_t buildAt(const fs::path& bundle)
    {
        const auto info = BundleInfo::read(bundle);
        return info ? info->currentBuild() : 0;
    }
    std::string notice() const
    {
        const fs::path file = work / InstallFolder::rollbackNoticeName;
        return fs::exists(file) ? test::readText(file) : "";
    }
    static ino_t inodeOf(const fs::path& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // Nothing of the install is left beside the installed bundle or in the journal, and the
    // bundle there matches its seal.
    void expectSettled() const
    {
        EXPECT_FALSE(fs::exists(incoming));
        EXPECT_FALSE(fs::exists(installer)); // the copy removes itself
        EXPECT_FALSE(fs::exists(work / InstallFolder::journalName));
        EXPECT_NO_THROW(BundleSeal::verify(target, signer.publicKey));
    }
};

TEST_F(BundleInstallerTest, TheNewBundleIsSwappedInOnlyAfterItsStartCheckPassedBesideTheOldOne)
{
    struct Case {
        const char* name;
        bool relaunch;
        const char* startedBuilds; // the check runs from the copy, the window from the bundle
    };
    for (const Case& c : {Case{"at quit", false, "build 11 --check-start\n"},
                          Case{"restart", true, "build 11 --check-start\nbuild 11 \n"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        SetUp();
        fs::remove(started);
        fs::remove(work / InstallFolder::logName);
        test::writeText(mark, "build 10\n"); // the old version's mark must not count
        EXPECT_EQ(install(test::endedProcessId(), c.relaunch), 0);
        EXPECT_NE(log().find(" start " + target.string() + "\ninstalled\n"), std::string::npos)
            << log();
        EXPECT_EQ(buildAt(target), 11);
        EXPECT_TRUE(QTest::qWaitFor([&] { return startedBuilds() == c.startedBuilds; }, 10000))
            << startedBuilds();
        EXPECT_EQ(test::readText(mark), "build 11\n");
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_EQ(notice(), "");
        expectSettled();
    }
}

// The old bundle is never moved for a build that does not start: it stays the same folder.
TEST_F(BundleInstallerTest, ANewBundleThatFailsItsStartCheckNeverTouchesTheOldOneAndIsRefused)
{
    struct Case {
        const char* name;
        bool relaunch;
        std::string tail; // run before the program's check
        const char* startedBuilds;
    };
    const Case cases[] = {
        {"fails at quit", false, {}, "build 11 --check-start\n"},
        {"fails at a restart: the old one starts", true, {}, "build 11 --check-start\nbuild 10 \n"},
        {"outlasts the grace", false, "[ \"$1\" = --check-start ] && sleep 30\n",
         "build 11 --check-start\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stage(false, c.tail);
        fs::remove(started);
        fs::remove(work / InstallFolder::logName);
        fs::remove(work / InstallFolder::rollbackNoticeName);
        const ino_t before = inodeOf(target);
        EXPECT_EQ(install(test::endedProcessId(), c.relaunch, 1), 1);
        EXPECT_NE(log().find(" start " + target.string() +
                             "\nnew version failed its start check, old app kept\n"),
                  std::string::npos)
            << log();
        EXPECT_EQ(inodeOf(target), before);
        EXPECT_EQ(buildAt(target), 10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return startedBuilds() == c.startedBuilds; }, 10000))
            << startedBuilds();
        EXPECT_EQ(notice(), "build 11\nversion 1.11\n");
        EXPECT_TRUE(fs::exists(staged));
        expectSettled();
    }
}

TEST_F(BundleInstallerTest, UnderAStrictUmaskTheCopyKeepsEveryModeOfTheStagedBundle)
{
    fs::permissions(staged / "Contents/Resources", fs::perms(0750));
    fs::permissions(staged / "Contents/Resources/logo.png", fs::perms(0640));
    BundleSeal::write(staged, signer.keys.privateKey);
    const mode_t previous = ::umask(077); // the installer inherits it
    const int status = install(test::endedProcessId(), false);
    ::umask(previous);
    EXPECT_EQ(status, 0) << log();
    EXPECT_EQ(buildAt(target), 11);
    struct stat contents {};
    ASSERT_EQ(::stat((target / "Contents").c_str(), &contents), 0);
    EXPECT_EQ(contents.st_mode & 07777, 0755U);
    EXPECT_EQ(fs::status(target / "Contents/Resources").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(target / "Contents/bin/kelda-halcyon").permissions(), fs::perms(0755));
    expectSettled();
}

TEST_F(BundleInstallerTest, ACopyThatDiffersFromItsSealIsNeverSwappedIn)
{
    test::writeText(staged / "Contents/Resources/logo.png", "changed after sealing");
    EXPECT_EQ(install(test::endedProcessId(), false), 1);
    EXPECT_TRUE(logHas("copy differs from its seal, old app kept")) << log();
    // And why: the file the seal check stopped at.
    EXPECT_NE(log().find("seal: "), std::string::npos) << log();
    EXPECT_NE(log().find("logo.png"), std::string::npos) << log();
    EXPECT_EQ(buildAt(target), 10);
    EXPECT_EQ(startedBuilds(), "");
    expectSettled();
}

// Both bundles stay as they are while the application runs, and so does what a cut install
// left: that is finished only once the application has gone.
TEST_F(BundleInstallerTest, LeavesBothBundlesAndACutInstallAloneWhileTheAppStillRuns)
{
    fs::create_directories(incoming / "Contents");
    const std::string journal = R"({"phase":"copy","target":")" + target.string() +
                                R"(","staged":")" + staged.string() +
                                R"(","new_build":11,"old_build":10,"new_version":"1.11",)"
                                R"("public_key":")" +
                                signer.publicKey + "\"}";
    test::writeText(work / InstallFolder::journalName, journal);
    test::RunningProgram app({"/usr/bin/sleep", "60"});
    ASSERT_GT(app.pid(), 0);
    EXPECT_EQ(install(app.pid(), true, 30, 2), 1); // two polls in place of 600
    EXPECT_NE(log().find("\napp still running\n"), std::string::npos) << log();
    EXPECT_EQ(buildAt(target), 10);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_TRUE(fs::exists(incoming));
    EXPECT_EQ(test::readText(work / InstallFolder::journalName), journal);
    EXPECT_EQ(startedBuilds(), "");
}

TEST_F(BundleInstallerTest, NothingIsInstalledWithoutAStagedBundleInTheWorkFolderOrAnInstalledOne)
{
    fs::remove_all(staged);
    EXPECT_EQ(install(test::endedProcessId(), false), 1);
    EXPECT_TRUE(logHas("staged bundle unusable, old app kept")) << log();
    EXPECT_EQ(buildAt(target), 10);
    expectSettled();

    // A staged bundle outside the work folder would be removed once installed: not this one.
    const fs::path outside = folder / "documents" / "岚桥澄明AI.app";
    test::makeSealedBundle(outside, 11, signer.keys.privateKey, "com.kelda.halcyon",
                           program(11, true));
    EXPECT_EQ(runInstaller({work.string(), signer.publicKey, std::to_string(test::endedProcessId()),
                            outside.string(), target.string(), "0"}),
              1);
    EXPECT_TRUE(logHas("request names paths outside the install, nothing installed")) << log();
    EXPECT_EQ(buildAt(outside), 11);
    EXPECT_EQ(buildAt(target), 10);

    stage(true);
    fs::remove_all(target);
    EXPECT_EQ(install(test::endedProcessId(), false), 1);
    EXPECT_TRUE(logHas("no app at the installed path, nothing installed")) << log();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(incoming));
}

// The states a killed installer can leave, made by hand, and what the next run makes of them:
// exactly one complete bundle at the installed path; only a copy that passed its start check
// goes in.
TEST_F(BundleInstallerTest, ResumingACutInstallEndsWithOneCompleteBundleInPlace)
{
    const fs::path newCopy = folder / "copy-11" / "岚桥澄明AI.app";
    const fs::path oldCopy = folder / "copy-10" / "岚桥澄明AI.app";
    const auto put = [](const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        fs::create_directories(to.parent_path());
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    put(staged, newCopy);
    put(target, oldCopy);
    struct Case {
        const char* name;
        const char* phase;
        std::function<void()> cut; // what is on disk when the installer was killed
        std::int64_t installed;    // the build in place afterwards
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"half copied", "copy", [&] { fs::create_directories(incoming / "Contents"); }, 10,
         "cut install undone, old app kept"},
        {"copied, check cut short", "prove", [&] { put(newCopy, incoming); }, 10,
         "cut install undone, old app kept"},
        {"checked, not yet swapped", "swap", [&] { put(newCopy, incoming); }, 11, "installed"},
        {"swapped, old one not yet removed", "swap",
         [&] {
             put(newCopy, target);
             put(oldCopy, incoming);
         },
         11, "cut install finished, new app kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(oldCopy, target);
        put(newCopy, staged);
        fs::remove_all(incoming);
        fs::remove(work / InstallFolder::logName);
        c.cut();
        test::writeText(work / InstallFolder::journalName,
                        std::string(R"({"phase":")") + c.phase + R"(","target":")" +
                            target.string() + R"(","staged":")" + staged.string() +
                            R"(","new_build":11,"old_build":10,"new_version":"1.11",)" +
                            R"("public_key":")" + signer.publicKey + "\"}");

        EXPECT_EQ(resume(), 0);
        EXPECT_TRUE(logHas(c.outcome)) << log();
        EXPECT_EQ(buildAt(target), c.installed);
        EXPECT_EQ(startedBuilds(), ""); // a resume starts nothing
        expectSettled();
        // A second run finds nothing left to do.
        EXPECT_EQ(resume(), 0);
        EXPECT_EQ(buildAt(target), c.installed);
    }
}

// A journal is the installer's own, but what it names is checked all the same: nothing outside
// the work folder and the installed bundle's neighbours is ever removed or moved.
TEST_F(BundleInstallerTest, AJournalNamingPathsOutsideTheInstallIsDroppedAndTouchesNothing)
{
    const fs::path outside = folder / "documents" / "岚桥澄明AI.app";
    test::makeBundle(outside, 11);
    fs::create_directories(work / "link");
    fs::create_directory_symlink(outside.parent_path(), work / "link" / "to-documents");
    struct Case {
        const char* name;
        fs::path target;
        fs::path staged;
    };
    const Case cases[] = {
        {"staged outside the work folder", target, outside},
        {"staged through a link out of the work folder", target,
         work / "link/to-documents/岚桥澄明AI.app"},
        {"staged is the work folder itself", target, work},
        {"target is no bundle", folder / "documents", staged},
        {"target is relative", "apps/岚桥澄明AI.app", staged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work / InstallFolder::logName);
        test::writeText(work / InstallFolder::journalName,
                        R"({"phase":"swap","target":")" + c.target.string() + R"(","staged":")" +
                            c.staged.string() +
                            R"(","new_build":10,"old_build":9,"new_version":"1.10",)"
                            R"("public_key":")" +
                            signer.publicKey + "\"}");
        EXPECT_EQ(resume(), 1);
        EXPECT_TRUE(logHas("journal names paths outside the install, ignored")) << log();
        EXPECT_EQ(buildAt(outside), 11);
        EXPECT_EQ(buildAt(target), 10);
        EXPECT_TRUE(fs::exists(staged));
        EXPECT_TRUE(fs::exists(work));
        EXPECT_FALSE(fs::exists(work / InstallFolder::journalName));
    }

    test::writeText(work / InstallFolder::journalName, R"({"phase":"rollback"})");
    EXPECT_EQ(resume(), 1);
    EXPECT_TRUE(logHas("journal unreadable, ignored")) << log();
    EXPECT_FALSE(fs::exists(work / InstallFolder::journalName));
    EXPECT_EQ(buildAt(target), 10);
}

} // namespace
} // namespace halcyon
