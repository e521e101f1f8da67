#include "desktop/update/InstallerScript.h"

#include "platform/BundleInfo.h"
#include "support/TemporaryDirectory.h"
#include "unit/core/update/TestBundle.h"

#include <gtest/gtest.h>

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
    fs::path relaunched = folder / "relaunched";

    void SetUp() override
    {
        test::makeBundle(target, 10);
        test::makeBundle(staged, 11, "com.kelda.halcyon",
                         "#!/bin/sh\necho build 11 > '" + relaunched.string() + "'\n");
        test::writeText(script, InstallerScript::text());
    }

    // Runs the script for the process pid to its end; returns its exit code.
    int run(qint64 pid, bool relaunch,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("/bin/bash"),
                      {QString::fromStdString(script.string()), QString::number(pid),
                       QString::fromStdString(staged.string()),
                       QString::fromStdString(target.string()),
                       relaunch ? QStringLiteral("1") : QStringLiteral("0")});
        EXPECT_TRUE(process.waitForFinished(60000));
        return process.exitCode();
    }

    std::string log() { return test::readText(folder / "work" / "install.log"); }
    std::int64_t installedBuild() { return platform::BundleInfo::read(target)->currentBuild(); }

    // A process id that has ended.
    static qint64 endedProcess()
    {
        QProcess process;
        process.start(QStringLiteral("true"), {});
        EXPECT_TRUE(process.waitForStarted());
        const qint64 pid = process.processId();
        process.waitForFinished();
        return pid;
    }
};

TEST_F(InstallerScriptTest, SwapsTheBundlesAndStartsTheNewVersion)
{
    EXPECT_EQ(run(endedProcess(), true), 0);
    EXPECT_NE(log().find(" start " + target.string() + "\ninstalled\n"), std::string::npos)
        << log();
    EXPECT_EQ(installedBuild(), 11);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-old.app"));
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-new.app"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(relaunched); }, 10000));
}

TEST_F(InstallerScriptTest, LeavesBothBundlesWhileTheAppStillRuns)
{
    // The real wait is two minutes; the same script with two polls shows the same outcome.
    std::string shortened = InstallerScript::text();
    shortened.replace(shortened.find("seq 1 600"), 9, "seq 1 2");
    test::writeText(script, shortened);
    QProcess app;
    app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(app.waitForStarted());

    EXPECT_EQ(run(app.processId(), true), 1);
    EXPECT_NE(log().find("\napp still running\n"), std::string::npos) << log();
    EXPECT_EQ(installedBuild(), 10);
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(relaunched));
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
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-old.app"));
    EXPECT_FALSE(fs::exists(relaunched));
}

TEST_F(InstallerScriptTest, KeepsTheOldBundleWhenTheStagedOneCannotBeCopied)
{
    fs::remove_all(staged);
    EXPECT_EQ(run(endedProcess(), false), 1);
    EXPECT_NE(log().find("\nrestored old app\n"), std::string::npos) << log();
    EXPECT_EQ(installedBuild(), 10);
    EXPECT_FALSE(fs::exists(folder / "apps" / "岚桥澄明AI.updating-new.app"));
}

} // namespace
} // namespace halcyon
