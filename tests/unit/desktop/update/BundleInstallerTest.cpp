#include "core/update/BundleInfo.h"
#include "core/update/InstallFolder.h"
#include "support/ChildProcess.h"
#include "support/RunningProgram.h"
#include "support/TemporaryDirectory.h"
#include "unit/core/update/TestBundle.h"

#include <functional>
#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

// The installer program (kelda-installer) on two small bundles whose programs are scripts: build
// 10 installed, build 11 staged in the work folder, where the installer runs from a copy.
class BundleInstallerTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    fs::path work = folder / "work";
    fs::path target = folder / "apps" / "岚桥澄明AI.app";
    fs::path staged = work / "11" / "岚桥澄明AI.app";
    fs::path installer = work / InstallFolder::installerName;
    fs::path mark = work / InstallFolder::healthMarkName;
    fs::path oldBundle = InstallFolder::oldBundlePath(target);
    fs::path incoming = InstallFolder::incomingBundlePath(target);
    fs::path started = folder / "started";

    // A bundle program that notes each start; a healthy one writes the health mark when it
    // starts and passes the start check, an unhealthy one fails the check and writes nothing.
    std::string program(std::int64_t build, bool healthy, const std::string& tail = {}) const
    {
        const std::string b = std::to_string(build);
        return "#!/bin/sh\necho build " + b + " \"$1\" >> '" + started.string() + "'\n" +
               (healthy ? "echo build " + b + " > '" + mark.string() + "'\n" : "") +
               "[ \"$1\" = --check-start ] && exit " + (healthy ? "0" : "1") + "\n" + tail;
    }

    void SetUp() override
    {
        test::makeBundle(target, 10, "com.kelda.halcyon", program(10, true));
        stage(true);
        fs::copy_file(KELDA_INSTALLER_BINARY, installer);
    }

    void stage(bool healthy, const std::string& tail = {})
    {
        fs::remove_all(staged);
        test::makeBundle(staged, 11, "com.kelda.halcyon", program(11, healthy, tail));
    }

    // Runs the installer to its end with arguments, and environment ("NAME=value") on top of
    // this process's; returns its exit code.
    int runInstaller(std::vector<std::string> arguments,
                     const std::vector<std::string>& environment = {})
    {
        arguments.insert(arguments.begin(), installer.string());
        return test::exitCodeOf(test::startProgram(arguments, {}, {}, environment));
    }

    // Installs for the (ended) process pid; returns the exit code.
    int install(pid_t pid, bool relaunch, int graceSeconds = 30,
                const std::vector<std::string>& environment = {})
    {
        return runInstaller({std::to_string(pid), staged.string(), target.string(),
                             relaunch ? "1" : "0", std::to_string(graceSeconds)},
                            environment);
    }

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
    // Nothing of the install is left beside the installed bundle or in the journal.
    void expectSettled() const
    {
        EXPECT_FALSE(fs::exists(incoming));
        EXPECT_FALSE(fs::exists(work / InstallFolder::journalName));
    }
};

TEST_F(BundleInstallerTest, AtQuitTheNewBundlePassesItsStartCheckAndReplacesTheOldOne)
{
    test::writeText(mark, "build 10\n"); // the old version's mark must not count for the new one
    EXPECT_EQ(install(test::endedProcessId(), false), 0);
    EXPECT_NE(log().find(" start " + target.string() + "\ninstalled\n"), std::string::npos)
        << log();
    EXPECT_EQ(buildAt(target), 11);
    EXPECT_EQ(startedBuilds(), "build 11 --check-start\n"); // checked, not started
    EXPECT_EQ(test::readText(mark), "build 11\n");
    EXPECT_FALSE(fs::exists(oldBundle));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(notice(), "");
    expectSettled();
}

TEST_F(BundleInstallerTest, AtQuitANewBundleThatFailsItsStartCheckIsSwappedBackWithANotice)
{
    struct Case {
        const char* name;
        bool exchanges; // false: a file system that cannot exchange names
    };
    for (const Case c : {Case{"exchange", true}, Case{"rename aside and in", false}}) {
        SCOPED_TRACE(c.name);
        stage(false);
        std::vector<std::string> environment;
        if (!c.exchanges)
            environment.emplace_back("KELDA_INSTALLER_NO_EXCHANGE=1");
        fs::remove(work / InstallFolder::logName);
        fs::remove(started);
        EXPECT_EQ(install(test::endedProcessId(), false, 30, environment), 1);
        EXPECT_NE(log().find(" start " + target.string() + "\nrestored old app\n"),
                  std::string::npos)
            << log();
        EXPECT_EQ(buildAt(target), 10);
        EXPECT_EQ(startedBuilds(), "build 11 --check-start\n");
        EXPECT_FALSE(fs::exists(oldBundle));
        EXPECT_EQ(notice(), "build 11\nversion 1.11\n");
        expectSettled();
    }
}

TEST_F(BundleInstallerTest, WithRelaunchTheNewVersionStartsAndTheOldBundleGoesOnceItIsUp)
{
    EXPECT_EQ(install(test::endedProcessId(), true), 0);
    EXPECT_NE(log().find(" start " + target.string() + "\ninstalled\nhealthy\n"), std::string::npos)
        << log();
    EXPECT_EQ(buildAt(target), 11);
    EXPECT_EQ(startedBuilds(), "build 11 \n");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(oldBundle));
    expectSettled();
}

TEST_F(BundleInstallerTest,
       ARelaunchedVersionThatEndsWithoutTheHealthMarkIsRolledBackAndTheOldOneStarted)
{
    stage(false);
    EXPECT_EQ(install(test::endedProcessId(), true), 1);
    EXPECT_TRUE(logHas("new version ended without health mark, restored old app")) << log();
    EXPECT_EQ(buildAt(target), 10);
    EXPECT_FALSE(fs::exists(oldBundle));
    EXPECT_EQ(notice(), "build 11\nversion 1.11\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return startedBuilds() == "build 11 \nbuild 10 \n"; }, 10000))
        << startedBuilds();
    // The old version's shell makes the file before it writes the line.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return fs::exists(mark) && test::readText(mark) == "build 10\n"; }, 10000))
        << (fs::exists(mark) ? test::readText(mark) : "no mark");
    expectSettled();
}

TEST_F(BundleInstallerTest,
       ARelaunchedVersionStillStartingAfterTheGraceKeepsItsPlaceAndTheOldBundle)
{
    const fs::path pid = folder / "pid";
    stage(false, "echo $$ > '" + pid.string() + "'\nexec sleep 30\n");
    EXPECT_EQ(install(test::endedProcessId(), true, 1), 0);
    EXPECT_TRUE(logHas("no health mark yet, old app kept")) << log();
    EXPECT_EQ(buildAt(target), 11);
    EXPECT_EQ(buildAt(oldBundle), 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(pid); }, 10000));
    ::kill(std::stoi(test::readText(pid)), SIGKILL);
    expectSettled();
}

TEST_F(BundleInstallerTest, LeavesBothBundlesWhileTheAppStillRuns)
{
    test::RunningProgram app({"/usr/bin/sleep", "60"});
    ASSERT_GT(app.pid(), 0);
    // Two polls in place of 600: the same outcome without the two-minute wait.
    EXPECT_EQ(
        runInstaller({std::to_string(app.pid()), staged.string(), target.string(), "1", "30", "2"}),
        1);
    EXPECT_NE(log().find("\napp still running\n"), std::string::npos) << log();
    EXPECT_EQ(buildAt(target), 10);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(startedBuilds(), "");
}

TEST_F(BundleInstallerTest, TheOldBundleStaysWhenTheStagedOneCannotBeCopiedOrTheOldOneMoved)
{
    fs::remove_all(staged);
    EXPECT_EQ(install(test::endedProcessId(), false), 1);
    EXPECT_TRUE(logHas("restored old app")) << log();
    EXPECT_EQ(buildAt(target), 10);
    expectSettled();

    stage(true);
    fs::remove_all(target); // nothing there to swap with
    EXPECT_EQ(install(test::endedProcessId(), false), 1);
    EXPECT_TRUE(logHas("cannot move old app")) << log();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(staged));
    expectSettled();
}

// The states a killed installer can leave, made by hand, and what the next run makes of them:
// exactly one complete bundle at the installed path.
TEST_F(BundleInstallerTest, ResumingACutInstallEndsWithOneCompleteBundleInPlace)
{
    const fs::path newCopy = folder / "copy-11" / "岚桥澄明AI.app";
    const fs::path oldCopy = folder / "copy-10" / "岚桥澄明AI.app";
    fs::create_directories(newCopy.parent_path());
    fs::create_directories(oldCopy.parent_path());
    fs::copy(staged, newCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(target, oldCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto put = [](const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        fs::create_directories(to.parent_path());
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    struct Case {
        const char* name;
        const char* phase;
        std::function<void()> cut; // what is on disk when the installer was killed
        bool newHealthy;
        std::int64_t installed; // the build in place afterwards
        const char* outcome;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"half copied", "copy",
         [&] {
             put(oldCopy, target);
             fs::create_directories(incoming / "Contents");
         },
         true, 10, "restored old app", false},
        {"copied, not swapped", "swap",
         [&] {
             put(oldCopy, target);
             put(newCopy, incoming);
         },
         true, 10, "restored old app", false},
        {"exchanged, old not yet named", "swap",
         [&] {
             put(newCopy, target);
             put(oldCopy, incoming);
         },
         true, 11, "installed", false},
        {"exchanged, old not yet named, fails its check", "swap",
         [&] {
             put(newCopy, target);
             put(oldCopy, incoming);
         },
         false, 10, "restored old app", true},
        {"renamed aside, not in", "swap",
         [&] {
             fs::remove_all(target);
             put(oldCopy, oldBundle);
             put(newCopy, incoming);
         },
         true, 10, "restored old app", false},
        {"in place, check cut short", "prove",
         [&] {
             put(newCopy, target);
             put(oldCopy, oldBundle);
         },
         true, 11, "installed", false},
        {"in place, fails its check", "prove",
         [&] {
             put(newCopy, target);
             put(oldCopy, oldBundle);
         },
         false, 10, "restored old app", true},
        {"rolling back, not yet swapped", "rollback",
         [&] {
             put(newCopy, target);
             put(oldCopy, oldBundle);
         },
         true, 10, "restored old app", true},
        {"rolled back, failed one not removed", "rollback",
         [&] {
             put(oldCopy, target);
             put(newCopy, incoming);
         },
         true, 10, "restored old app", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        fs::remove_all(oldBundle);
        fs::remove_all(incoming);
        fs::remove(mark);
        fs::remove(work / InstallFolder::rollbackNoticeName);
        fs::remove(work / InstallFolder::logName);
        test::writeBundleFile(newCopy / "Contents/bin/kelda-halcyon", program(11, c.newHealthy),
                              fs::perms(0755));
        c.cut();
        test::writeText(work / InstallFolder::journalName,
                        std::string(R"({"phase":")") + c.phase + R"(","target":")" +
                            target.string() + R"(","staged":")" + staged.string() +
                            R"(","new_build":11,"old_build":10,"new_version":"1.11"})");

        EXPECT_EQ(runInstaller({"--resume"}), c.installed == 10 && c.notice ? 1 : 0);
        EXPECT_TRUE(logHas(c.outcome)) << log();
        EXPECT_EQ(buildAt(target), c.installed);
        EXPECT_FALSE(fs::exists(oldBundle));
        EXPECT_EQ(notice().empty(), !c.notice) << notice();
        expectSettled();
        // A second run finds nothing left to do.
        EXPECT_EQ(runInstaller({"--resume"}), 0);
        EXPECT_EQ(buildAt(target), c.installed);
    }
}

} // namespace
} // namespace halcyon
