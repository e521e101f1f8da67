#include "support/TemporaryDirectory.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

// Runs kelda-halcyon with private user folders under home.
class Entry : public testing::Test {
protected:
    // Copies the test's own environment and then overrides the user folders, so things like the
    // library path still reach the program.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto set = [&](const char* name, const fs::path& path) {
            fs::create_directories(path);
            env.insert(QString::fromLatin1(name), QString::fromStdString(path.string()));
        };
        set("HOME", home.path());
        set("XDG_DATA_HOME", home / "data");
        set("XDG_CONFIG_HOME", home / "config");
        set("XDG_RUNTIME_DIR", home / "runtime");
        // The XDG convention requires the runtime folder to be accessible to its owner alone, and
        // a newly created folder may have wider permissions.
        fs::permissions(home / "runtime", fs::perms::owner_all);
        // Qt's offscreen platform lets the window open on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    struct Result {
        int exitCode;
        QByteArray out;
        QByteArray err;
    };

    // Blocks until the program ends, for at most 60 s, so it suits only calls that are expected to
    // exit by themselves. The extra variables are applied last and win over those from
    // environment().
    Result run(const QStringList& arguments,
               const std::vector<std::pair<QString, QString>>& variables = {}) const
    {
        QProcess process;
        QProcessEnvironment env = environment();
        for (const auto& [name, value] : variables)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        // Relative operands resolve here, so a workspace named new-workspace would appear directly
        // under home, where the tests look for it.
        process.setWorkingDirectory(QString::fromStdString(home.path().string()));
        process.start(QStringLiteral(KELDA_HALCYON_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    fs::path defaultWorkspace() const { return home / "data/KeldaHalcyon/default"; }

    // Googletest builds a new fixture for each test, so every test begins with an empty home,
    // while several starts within one test share it.
    test::TemporaryDirectory home;
};

TEST_F(Entry, MissingOperandsExitWithTwoAndPrintNothing)
{
    // In each case a flag has too few operands: the import has one of its two, the download has
    // none, and the last import has none although the flag before it could run alone.
    const QStringList cases[] = {
        {QStringLiteral("--check-template-import"), QStringLiteral("onlyone")},
        {QStringLiteral("x"), QStringLiteral("--check-template-download")},
        {QStringLiteral("--check-vm-config"), QStringLiteral("--check-template-import")},
    };
    for (const auto& arguments : cases) {
        const Result result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.isEmpty());
    }
    EXPECT_FALSE(fs::exists(home / "data/KeldaHalcyon"));
}

TEST_F(Entry, ImportFlagWinsOverVmCheckAndFailsWithOneLineOnStandardError)
{
    const Result result =
        run({QStringLiteral("--check-vm-config"), QStringLiteral("--check-template-import"),
             QStringLiteral("no-such-template"), QStringLiteral("new-workspace")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_TRUE(result.err.startsWith("FAIL: ")) << result.err.toStdString();
    EXPECT_TRUE(result.err.endsWith('\n'));
    // One newline in all, which is also the last character, means exactly one line.
    EXPECT_EQ(result.err.count('\n'), 1);
    // A self-check never creates or locks the default workspace.
    EXPECT_FALSE(fs::exists(home / "data/KeldaHalcyon"));
    EXPECT_FALSE(fs::exists(home / "new-workspace"));
}

TEST_F(Entry, AnUnusableDeploymentSettingStopsTheStartNamingItsVariable)
{
    const std::pair<QString, QString> http{QStringLiteral("KELDA_TEMPLATE_BASE_URL"),
                                           QStringLiteral("http://dl.example.cn/templates/")};
    // The bad address must stop a self-check and an ordinary start alike. If the ordinary start
    // let it pass, the window would stay open and run() would fail on its time limit.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--check-vm-config")}, QStringList{}}) {
        const Result result = run(arguments, {http});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.startsWith("FAIL: 部署设置 KELDA_TEMPLATE_BASE_URL 无效"))
            << result.err.toStdString();
    }
    EXPECT_FALSE(fs::exists(home / "data/KeldaHalcyon"));
}

TEST_F(Entry, HelpAndVersionPrintAndEndWithoutADisplay)
{
    // Not even an offscreen display: nothing of the window may be made.
    QProcessEnvironment env = environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    // An unusable deployment setting does not hide the usage.
    env.insert(QStringLiteral("KELDA_TEMPLATE_BASE_URL"), QStringLiteral("http://x/templates/"));
    const auto printed = [&](const QString& flag) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KELDA_HALCYON_BINARY), {flag});
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(process.readAllStandardError().isEmpty());
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    const QString usage = printed(QStringLiteral("--help"));
    for (const char* expected :
         {"--check-template-import", "--check-template-download", "--check-vm-config",
          "--check-start", "--version", "KELDA_SERVICE_BASE_URL", "KELDA_TEMPLATE_BASE_URL",
          "KELDA_UPDATE_BASE_URL", "KELDA_FEED_PUBLIC_KEY"})
        EXPECT_TRUE(usage.contains(QString::fromLatin1(expected))) << expected;
    EXPECT_TRUE(printed(QStringLiteral("--version")).startsWith(QStringLiteral("岚桥澄明AI ")));
    EXPECT_FALSE(fs::exists(home / "data/KeldaHalcyon"));
}

TEST_F(Entry, UnknownArgumentsAloneStartTheWindowWithTheDefaultWorkspace)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(KELDA_HALCYON_BINARY), {QStringLiteral("--no-such-flag")});
    ASSERT_TRUE(process.waitForStarted());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(defaultWorkspace()) && std::chrono::steady_clock::now() < deadline &&
           process.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::is_directory(defaultWorkspace()));
    // The window stays up until it is closed.
    EXPECT_FALSE(process.waitForFinished(1000));
    // Sends SIGTERM on Unix. The wait gives the program time to end by itself, since destroying a
    // QProcess that is still running kills it.
    process.terminate();
    process.waitForFinished(10000);
}

TEST_F(Entry, ASecondStartShowsTheFirstWindowAndEnds)
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(QStringLiteral(KELDA_HALCYON_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The second start must not come too early, or the two processes could race to be first. The
    // workspace folder shows that the first has got far enough.
    while (!fs::exists(defaultWorkspace()) && std::chrono::steady_clock::now() < deadline &&
           first.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::is_directory(defaultWorkspace()));

    // Shares the first one's home and runtime folders. An exit code of 0 here means the second
    // process ended by itself instead of opening a lasting window.
    const Result second = run({});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    first.waitForFinished(10000);
}

} // namespace
} // namespace halcyon
