/*
 * Runs the installer script's text under /bin/bash against small bundles in a temporary folder,
 * then checks the exit code, the log and what is left on disk. SetUp installs build 10, stages a
 * healthy build 11 and writes the script; a test changes one of these, calls run and looks at the
 * result. The bundles' programs are shell scripts that append their build to one shared file,
 * which shows which versions were started and in what order. The health mark is the second shared
 * file: a program that writes it counts as having come up.
 */
#include "desktop/update/InstallerScript.h"

#include "platform/BundleInfo.h"
#include "support/TemporaryDirectory.h"
#include "unit/core/update/TestBundle.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

class InstallerScriptTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    fs::path target = folder / "apps" / "岚桥澄明AI.app";
    fs::path staged = folder / "work" / "11" / "岚桥澄明AI.app";
    fs::path script = folder / "work" / "install.sh";
    fs::path mark = folder / "work" / InstallerScript::healthMarkName;
    // Where the replaced bundle waits, beside the target, until the new version has proved
    // healthy.
    fs::path oldBundle = folder / "apps" / "岚桥澄明AI.updating-old.app";
    fs::path started = folder / "started";

    // A bundle whose program notes that it started; healthy ones also write the health mark.
    static std::string program(std::int64_t build, const fs::path& started, const fs::path& mark,
                               bool healthy)
    {
        // The paths stand in single quotes for the shell, so they must not contain a single quote.
        // The start record is appended to, while the mark is overwritten and so names just the
        // latest healthy build.
        std::string text =
            "#!/bin/sh\necho build " + std::to_string(build) + " >> '" + started.string() + "'\n";
        if (healthy)
            text += "echo build " + std::to_string(build) + " > '" + mark.string() + "'\n";
        return text;
    }

    void SetUp() override
    {
        test::makeBundle(target, 10, "com.kelda.halcyon", program(10, started, mark, true));
        stage(true);
        test::writeText(script, InstallerScript::text());
    }

    void stage(bool healthy, const std::string& tail = {})
    {
        // Clears what SetUp staged, so that no file of the earlier bundle stays in the new one.
        fs::remove_all(staged);
        test::makeBundle(staged, 11, "com.kelda.halcyon",
                         program(11, started, mark, healthy) + tail);
    }

    // Runs the script for the process pid to its end; returns its exit code.
    int run(qint64 pid, bool relaunch,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
            int graceSeconds = 30)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        // The script reads its arguments by position: the process to wait for, the staged bundle,
        // the target, 1 or 0 for the relaunch, and the grace in seconds.
        process.start(
            QStringLiteral("/bin/bash"),
            {QString::fromStdString(script.string()), QString::number(pid),
             QString::fromStdString(staged.string()), QString::fromStdString(target.string()),
             relaunch ? QStringLiteral("1") : QStringLiteral("0"), QString::number(graceSeconds)});
        // ASSERT_TRUE cannot be used in a function that returns a value, so a timeout is recorded
        // as a failure and the exit code is still read.
        EXPECT_TRUE(process.waitForFinished(60000));
        return process.exitCode();
    }

    std::string log() { return test::readText(folder / "work" / "install.log"); }
    bool logHas(const std::string& line)
    {
        // The line feeds on both sides make this match a whole line, so a longer line with the
        // same words does not count. The log's first line can never match.
        return log().find("\n" + line + "\n") != std::string::npos;
    }
    std::string startedBuilds() { return fs::exists(started) ? test::readText(started) : ""; }
    std::int64_t installedBuild() { return platform::BundleInfo::read(target)->currentBuild(); }

    // A process id that has ended.
    static qint64 endedProcess()
    {
        QProcess process;
        process.start(QStringLiteral("true"), {});
        EXPECT_TRUE(process.waitForStarted());
        // Read before the wait, because processId() gives 0 once the process has ended. The wait
        // then reaps the child, so not even a zombie keeps the id.
        const qint64 pid = process.processId();
        process.waitForFinished();
        return pid;
    }
};

TEST_F(InstallerScriptTest, SwapsTheBundlesAndDropsTheOldOneOnceTheNewVersionIsHealthy)
{
    EXPECT_EQ(run(endedProcess(), true), 0);
    // One search over three lines also shows that nothing was logged between them.
    EXPECT_NE(log().find(" start " + target.string() + "\ninstalled\nhealthy\n"), std::string::npos)
        << log();
    EXPECT_EQ(installedBuild(), 11);
    EXPECT_EQ(startedBuilds(), "build 11\n");
    EXPECT_EQ(test::readText(mark), "build 11\n");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(oldBundle));
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-new.app"));
}

TEST_F(InstallerScriptTest, WithoutRelaunchTheOldBundleWaitsForTheNewVersionsFirstStart)
{
    test::writeText(mark, "build 10\n"); // the old version's mark must not count for the new one
    EXPECT_EQ(run(endedProcess(), false), 0);
    EXPECT_TRUE(logHas("installed")) << log();
    EXPECT_EQ(installedBuild(), 11);
    // Nothing has proved build 11 yet, so build 10 must still be there to go back to.
    EXPECT_EQ(platform::BundleInfo::read(oldBundle)->currentBuild(), 10);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(startedBuilds(), "");
}

TEST_F(InstallerScriptTest, ANewVersionThatEndsWithoutTheHealthMarkIsRolledBack)
{
    stage(false);
    EXPECT_EQ(run(endedProcess(), true), 1);
    EXPECT_TRUE(logHas("new version ended without health mark, restored old app")) << log();
    EXPECT_EQ(installedBuild(), 10);
    EXPECT_FALSE(fs::exists(oldBundle));
    // The old version is started again, and writes its own mark.
    EXPECT_TRUE(QTest::qWaitFor([&] { return startedBuilds() == "build 11\nbuild 10\n"; }, 10000))
        << startedBuilds();
    // The program appends its start before it writes the mark, so the mark can come a moment after
    // the line awaited above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(mark); }, 10000));
    EXPECT_EQ(test::readText(mark), "build 10\n");
}

TEST_F(InstallerScriptTest, ANewVersionStillStartingAfterTheGraceKeepsItsPlaceAndTheOldBundle)
{
    const fs::path pid = folder / "pid";
    // exec keeps the shell's process id, so the id written by echo is that of the sleep and the
    // kill below reaches it. Its 30 seconds outlast the grace of 1 second passed to run.
    stage(false, "echo $$ > '" + pid.string() + "'\nexec sleep 30\n");
    EXPECT_EQ(run(endedProcess(), true, QProcessEnvironment::systemEnvironment(), 1), 0);
    EXPECT_TRUE(logHas("no health mark yet, old app kept")) << log();
    EXPECT_EQ(installedBuild(), 11);
    EXPECT_TRUE(fs::exists(oldBundle));
    ::kill(std::stoi(test::readText(pid)), SIGKILL);
}

TEST_F(InstallerScriptTest, LeavesBothBundlesWhileTheAppStillRuns)
{
    // The real wait is two minutes; the same script with two polls shows the same outcome.
    std::string shortened = InstallerScript::text();
    // 9 is the length of "seq 1 600". Were that text missing from the script, replace would throw
    // and the test would fail rather than wait for the full time.
    shortened.replace(shortened.find("seq 1 600"), 9, "seq 1 2");
    test::writeText(script, shortened);
    QProcess app;
    app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(app.waitForStarted());

    EXPECT_EQ(run(app.processId(), true), 1);
    EXPECT_NE(log().find("\napp still running\n"), std::string::npos) << log();
    EXPECT_EQ(installedBuild(), 10);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_EQ(startedBuilds(), "");
    app.kill();
    app.waitForFinished();
}

TEST_F(InstallerScriptTest, PutsTheOldBundleBackWhenTheSwapFails)
{
    // The second rename cannot be made to fail for real on one file system: an mv that refuses
    // to move the copied bundle into place stands in for it.
    const fs::path bin = folder / "bin";
    test::writeBundleFile(bin / "mv",
                          "#!/bin/sh\ncase \"$1\" in *.updating-new.app) exit 1;; esac\n"
                          "exec /bin/mv \"$@\"\n",
                          fs::perms(0755));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QString::fromStdString(bin.string()) + QStringLiteral(":/usr/bin:/bin"));

    EXPECT_EQ(run(endedProcess(), true, environment), 1);
    EXPECT_NE(log().find("\nrestored old app\n"), std::string::npos) << log();
    EXPECT_EQ(installedBuild(), 10);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-new.app"));
    EXPECT_FALSE(fs::exists(oldBundle));
    // A relaunch was asked for, yet after a failed swap neither version is started.
    EXPECT_EQ(startedBuilds(), "");
}

TEST_F(InstallerScriptTest, KeepsTheOldBundleWhenTheStagedOneCannotBeCopied)
{
    // With nothing staged, the copy is the step that fails; the result must match a failed rename.
    fs::remove_all(staged);
    EXPECT_EQ(run(endedProcess(), false), 1);
    EXPECT_NE(log().find("\nrestored old app\n"), std::string::npos) << log();
    EXPECT_EQ(installedBuild(), 10);
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-new.app"));
}

} // namespace
} // namespace halcyon
