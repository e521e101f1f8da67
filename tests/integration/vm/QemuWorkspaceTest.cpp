// The controller running real VMs under QEMU (TCG) with the tiny test guest.
#include "QemuWorkspaceFixture.h"
#include "desktop/app/AppDelegate.h"
#include "platform/linux/power/TerminationSignals.h"
#include "platform/linux/vmruntime/XdgUserPaths.h"
#include "support/ScopedEnvironment.h"
#include "support/TestEnvironment.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>

#include <QTest>

namespace halcyon::test {
namespace {
using testing::HasSubstr;
using testing::Not;

// The controller's own paths through a real guest.
class QemuWorkspaceTest : public QemuWorkspaceFixture {};

TEST_F(QemuWorkspaceTest, TheGuestRunsAndPowersItselfOff)
{
    prepare("poweroff.raw");
    if (HasFatalFailure())
        return;
    const auto took = startAndWaitUntilRunning();
    std::cout << "start() to 运行中: " << took.count() << " ms\n";
    RecordProperty("startToRunningMilliseconds", static_cast<int>(took.count()));
    EXPECT_TRUE(current->machine->processIdentifier());
    const auto begin = Clock::now() - took;
    waitUntilTheGuestIsUp();
    std::cout << "start() to the guest's init: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()
              << " ms\n";

    EXPECT_TRUE(waitForStatus("已停止")) << status() << "\n" << log();
    // The state and the delegate's call come as two posts; a loaded host may let the status
    // show before the log line.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return log().find("  客户机已关机\n") != std::string::npos; }, 5000))
        << log();
    EXPECT_FALSE(controller->active());
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->error()) << controller->error()->toStdString();
    EXPECT_EQ(current->stops, 0);
}

// Nobody answers the quit question when the session or the host ends.
class UnansweredQuitAlert final : public QuitAlert {
public:
    void ask(Answer answered) override
    {
        ADD_FAILURE() << "a signal must not ask";
        answered(Choice::cancel);
    }
    void dismiss() override {}
};

TEST_F(QemuWorkspaceTest, ASigtermToTheApplicationAndItsEmulatorShutsTheGuestDownCleanly)
{
    prepare("linux.raw");
    if (HasFatalFailure())
        return;
    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    if (HasFatalFailure())
        return;

    UnansweredQuitAlert alert;
    int terminated = 0;
    AppDelegate delegate(
        {.alert = alert, .terminate = [&] { ++terminated; }, .showMainWindow = {}});
    delegate.setController(controller.get());
    const platform::TerminationSignals signals(
        [&](int) { delegate.hostIsEnding(AppDelegate::powerOffGraceSeconds); });

    // What systemd does at the end of a session: SIGTERM, then SIGHUP, to every process of the
    // application's group, the emulator included.
    const auto emulator = current->machine->processIdentifier();
    ASSERT_TRUE(emulator);
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        ASSERT_EQ(::kill(*emulator, signalNumber), 0);
        ASSERT_EQ(::kill(::getpid(), signalNumber), 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminated == 1; }, 30'000)) << log();
    EXPECT_EQ(status(), "已停止") << log();
    EXPECT_THAT(log(), HasSubstr("  退出前请求客户机关机\n"));
    EXPECT_THAT(log(), HasSubstr("  客户机已关机\n"));
    EXPECT_THAT(log(), Not(HasSubstr("强制停止虚拟机以便退出")));
}

TEST_F(QemuWorkspaceTest, ShutdownAndStopForQuitEndThroughTheGuestWhileASecondCopyIsRefused)
{
    prepare("linux.raw");
    if (HasFatalFailure())
        return;
    startAndWaitUntilRunning();

    // Another copy of the application on the same workspace is refused; this VM runs on.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
    const std::string output = commandOutput(
        "HALCYON_SECOND_COPY_WORKSPACE='" + workspace.string() + "' HALCYON_SECOND_COPY_RUNTIME='" +
        std::string(runtime) + "' '" + fs::read_symlink("/proc/self/exe").string() +
        "' --gtest_filter=QemuWorkspaceTest.ActsAsTheSecondCopyWhenAsked 2>&1");
    EXPECT_THAT(output, HasSubstr(std::string("second copy: ") + VMController::anotherCopyMessage))
        << output;
    QTest::qWait(500);
    EXPECT_EQ(status(), "运行中");
    EXPECT_TRUE(current->machine->processIdentifier());

    waitUntilTheGuestIsUp();
    controller->shutdown();
    EXPECT_THAT(log(), HasSubstr("  已发送正常关机请求，请等待客户机退出。\n"));
    EXPECT_TRUE(waitForStatus("已停止", 30'000)) << status() << "\n"
                                                 << log() << "\nguest console:\n"
                                                 << readFile(*current->machine->consoleLog());
    EXPECT_THAT(log(), HasSubstr("  客户机已关机\n"));
    EXPECT_FALSE(controller->active());

    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    int done = 0;
    const auto begin = Clock::now();
    controller->stopForQuit(false, 60, [&] { ++done; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done > 0; }, 30'000));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(15));
    QTest::qWait(1000);
    EXPECT_EQ(done, 1);
    EXPECT_THAT(log(), HasSubstr("  退出前请求客户机关机\n"));
    EXPECT_THAT(log(), Not(HasSubstr("强制停止虚拟机以便退出")));
    EXPECT_EQ(current->stops, 0);
    EXPECT_FALSE(controller->active());
}

TEST_F(QemuWorkspaceTest, AGuestThatIgnoresTheRequestIsStoppedHardAndForceStopSendsOneStop)
{
    prepare("stubborn.raw");
    if (HasFatalFailure())
        return;
    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    int done = 0;
    const auto begin = Clock::now();
    controller->stopForQuit(false, 3, [&] { ++done; });
    // The quit flow's wait says what it waits for.
    EXPECT_TRUE(waitForStatus("正在关机", 3000)) << status();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done > 0; }, 30'000));
    EXPECT_GE(Clock::now() - begin, std::chrono::seconds(3));
    QTest::qWait(1000);
    EXPECT_EQ(done, 1);
    EXPECT_THAT(log(), HasSubstr("  强制停止虚拟机以便退出\n"));
    EXPECT_EQ(current->stops, 1);
    EXPECT_EQ(status(), "已停止");

    // "正常关机" to a guest that ignores it: shutting down, for as long as it takes.
    startAndWaitUntilRunning();
    controller->shutdown();
    EXPECT_TRUE(waitForStatus("正在关机", 5000)) << status();
    QTest::qWait(2000);
    EXPECT_EQ(status(), "正在关机");
    EXPECT_TRUE(controller->active());
    controller->forceStop();
    EXPECT_TRUE(controller->busy());
    controller->forceStop();
    EXPECT_TRUE(waitForStatus("已停止", 30'000)) << status();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->busy(); }, 10'000));
    EXPECT_EQ(current->stops, 1);
    EXPECT_FALSE(controller->active());
    EXPECT_FALSE(controller->error());

    // The emulator killed from outside: the VM failed.
    startAndWaitUntilRunning();
    const auto pid = current->machine->processIdentifier();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(waitForStatus("虚拟机错误", 30'000)) << status();
    EXPECT_FALSE(controller->active());
    ASSERT_TRUE(controller->error());
    EXPECT_THAT(controller->error()->toStdString(), HasSubstr("虚拟机意外退出："));
}

// Run by the test above as a separate process: another copy of the application starting the
// same workspace. Without its environment it does nothing.
TEST_F(QemuWorkspaceTest, ActsAsTheSecondCopyWhenAsked)
{
    const char* other = std::getenv("HALCYON_SECOND_COPY_WORKSPACE"); // NOLINT
    const char* runtime = std::getenv("HALCYON_SECOND_COPY_RUNTIME"); // NOLINT
    if (other == nullptr || runtime == nullptr)
        return;
    // This process is the other copy, started by the test above to run this test alone: it
    // takes the first copy's runtime folder (where the instance lock lives) for its lifetime.
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime);
    platform::UserPaths::setCurrent(platform::findUserPaths(test::environmentVariable));
    VMController second(
        fs::path(other),
        controllerParts(host, virtualization, preferences, dialogs,
                        platform::qemuMachineFactory(
                            platform::QemuInstallation::find(test::environmentVariable))));
    second.start();
    std::cout << "second copy: " << second.error().value_or(QString()).toStdString() << "\n"
              << std::flush;
    EXPECT_EQ(second.machine(), nullptr);
}

} // namespace
} // namespace halcyon::test
