/*
 * Drives the controller through the life of a virtual machine, with fake machines standing in for
 * real ones. A test gives a command, lets the fake report a result through calls such as
 * finishStart, setState or guestPowersOff, and then runs settle so that the posted report reaches
 * the controller. Status, busy, active, error and log are compared after that, so an expectation
 * placed before settle describes the state while the report is still pending. The later tests
 * cover quitting, where a callback must run once the machine is down or the controller is gone.
 */
#include "ControllerFixture.h"
#include "platform/vm/VirtualMachineError.h"

#include <functional>
#include <gmock/gmock.h>
#include <regex>
#include <tuple>
#include <utility>
#include <vector>

#include <QSignalSpy>
#include <QTest>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using platform::MachineState;
using platform::VirtualMachineError;
using testing::HasSubstr;
using testing::Not;

// Common ground for the lifecycle tests: a way to reach a running machine and a way to build the
// errors that the fake reports.
class VMControllerLifecycleTest : public ControllerFixture {
protected:
    // Starts the VM from the installed disk and lets it reach running.
    FakeMachine& startRunning()
    {
        placeDisk();
        start();
        FakeMachine& machine = machines.last();
        // start leaves the machine waiting for its start to complete. finishStart reports success,
        // and settle delivers that report; without it the controller would still be busy.
        machine.finishStart();
        settle();
        return machine;
    }
    // Errors travel as exception pointers, so a test can hand the same kind of value to a
    // completion, to requestStopError or to failWith.
    static std::exception_ptr failure(const char* text)
    {
        return std::make_exception_ptr(VirtualMachineError(text));
    }
};

TEST_F(VMControllerLifecycleTest, StartShowsStartingThenRunning)
{
    placeDisk();
    start();
    ASSERT_EQ(machines.made.size(), 1U);
    FakeMachine& machine = machines.last();
    EXPECT_EQ(controller->machine(), &machine);
    EXPECT_EQ(machine.startCalls, 1);
    // Between launch and completion both flags are set: busy because a command is pending, active
    // because a machine exists that has not stopped.
    EXPECT_TRUE(controller->busy());
    EXPECT_TRUE(controller->active());
    EXPECT_EQ(status(), "正在启动");
    EXPECT_THAT(log(), HasSubstr("  从磁盘启动\n"));
    EXPECT_TRUE(controller->holdsWorkspaceLock());

    start(); // busy: nothing happens
    EXPECT_EQ(machines.made.size(), 1U);

    machine.finishStart();
    settle();
    EXPECT_EQ(status(), "运行中");
    EXPECT_FALSE(controller->busy());
    EXPECT_TRUE(controller->active());

    start(); // active: nothing happens
    EXPECT_EQ(machines.made.size(), 1U);
}

// A listener that starts the VM again as soon as it has stopped raises an event while the stop's
// transition is still being announced: that event waits, so every change of the stop is told
// before any change of the new start.
TEST_F(VMControllerLifecycleTest, AnEventRaisedDuringATransitionIsAppliedAfterIt)
{
    FakeMachine& machine = startRunning();
    std::vector<std::string> seen;
    const auto watch = [&](auto signal, const char* name) {
        QObject::connect(controller.get(), signal, controller.get(),
                         [&seen, name] { seen.emplace_back(name); });
    };
    // Qt calls slots in the order they were connected. The recorder for status comes before the
    // slot that restarts, and those for active and busy come after it, so a start applied at once
    // would put its own changes ahead of the stop's active change.
    watch(&VMController::statusChanged, "status");
    QObject::connect(controller.get(), &VMController::statusChanged, controller.get(), [this] {
        if (status() == "已停止")
            controller->start();
    });
    watch(&VMController::activeChanged, "active");
    watch(&VMController::busyChanged, "busy");

    machine.setState(MachineState::stopped);
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->busy(); }, 5000));
    // The first two entries belong to the stop and the last to the new start, since a running
    // machine that stops was not busy before. If the nested start were not held back, busy would
    // appear before active.
    EXPECT_EQ(seen, (std::vector<std::string>{"status", "active", "busy"}));
    // The new start is still in preparation here: busy is set, but active stays false until a
    // machine is launched, which the last line waits for.
    EXPECT_FALSE(controller->active());
    EXPECT_TRUE(controller->preparingStart());
    EXPECT_TRUE(QTest::qWaitFor([this] { return machines.made.size() == 2; }, 10000));
}

TEST_F(VMControllerLifecycleTest, ChangeSignalsFollowTheStateAndFindItWhole)
{
    // What each status change finds: the rest of the state has changed with it.
    using Seen = std::vector<std::tuple<std::string, bool, bool>>;
    Seen seen;
    QObject::connect(controller.get(), &VMController::statusChanged, controller.get(), [&] {
        seen.emplace_back(status(), controller->busy(), controller->active());
    });
    QSignalSpy busy(controller.get(), &VMController::busyChanged);
    QSignalSpy active(controller.get(), &VMController::activeChanged);
    QSignalSpy error(controller.get(), &VMController::errorChanged);
    FakeMachine& machine = startRunning();
    machine.setState(MachineState::running); // the same news again changes nothing
    settle();
    machine.guestPowersOff();
    settle();
    // Each tuple is status, busy, active, read from inside the signal. At the first one both flags
    // are already true, so a listener that reads the other properties does not meet a half-changed
    // state. The repeated running report adds no fourth entry.
    EXPECT_EQ(seen,
              (Seen{{"正在启动", true, true}, {"运行中", false, true}, {"已停止", false, false}}));
    EXPECT_EQ(busy.count(), 2);   // the start's preparation began, the VM runs
    EXPECT_EQ(active.count(), 2); // launched, stopped
    EXPECT_EQ(error.count(), 0);
    // Every field other than the status must be back at its default, including the error and the
    // flags.
    EXPECT_EQ(controller->state(), (WorkspaceState{.status = "已停止"}));
}

TEST_F(VMControllerLifecycleTest, StartWithAnInstallerSaysSo)
{
    placeDisk();
    controller->setInstaller(fileOfSize("installer.iso", 2 << 20));
    start();
    EXPECT_THAT(log(), HasSubstr("  挂载安装镜像并启动\n"));
    // The two devices are the disk and the mounted installer, which shows that the configuration
    // handed to the machine includes the image.
    EXPECT_EQ(machines.last().configuration.storageDevices.size(), 2U);
}

TEST_F(VMControllerLifecycleTest, AFailedConfigurationCreatesNoMachine)
{
    start(); // no disk, no installer
    EXPECT_TRUE(machines.made.empty());
    // The configuration is built before the machine, so a refusal leaves no object behind and the
    // controller can be started again straight away, as the second half does.
    EXPECT_EQ(controller->machine(), nullptr);
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(error(), "首次使用请先选择 ARM64 Linux 安装 ISO。");
    EXPECT_THAT(log(), HasSubstr("  首次使用请先选择 ARM64 Linux 安装 ISO。\n"));

    placeDisk();
    start(); // the next start clears the error
    EXPECT_FALSE(controller->error());
}

TEST_F(VMControllerLifecycleTest, AFailedStartLeavesTheControllerIdleWithTheError)
{
    placeDisk();
    start();
    // Here the machine was created and launched, and the failure comes with the completion. Both
    // flags must be cleared, or the user could not try again.
    machines.last().finishStart(failure("虚拟机启动失败：没有固件"));
    settle();
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(status(), "虚拟机错误");
    EXPECT_EQ(error(), "虚拟机启动失败：没有固件");
}

TEST_F(VMControllerLifecycleTest, MapsEveryMachineStateToItsStatus)
{
    FakeMachine& machine = startRunning();
    // Only error and stopped count as inactive; the states in between keep the machine active even
    // where they share one general status text. Busy stays false throughout, even for starting and
    // stopping, because it follows the controller's own pending commands and not the state that
    // the machine reports.
    const struct {
        MachineState state;
        bool active;
        const char* status;
    } cases[] = {
        {MachineState::paused, true, "状态变更中"},    {MachineState::resuming, true, "状态变更中"},
        {MachineState::pausing, true, "状态变更中"},   {MachineState::saving, true, "状态变更中"},
        {MachineState::restoring, true, "状态变更中"}, {MachineState::stopping, true, "正在关机"},
        {MachineState::starting, true, "正在启动"},    {MachineState::running, true, "运行中"},
        {MachineState::error, false, "虚拟机错误"},    {MachineState::stopped, false, "已停止"},
    };
    for (const auto& expected : cases) {
        machine.setState(expected.state);
        settle();
        EXPECT_EQ(status(), expected.status);
        EXPECT_EQ(controller->active(), expected.active) << expected.status;
        EXPECT_FALSE(controller->busy());
    }
}

TEST_F(VMControllerLifecycleTest, AGuestPowerOffStopsAndLogsIt)
{
    FakeMachine& machine = startRunning();
    machine.guestPowersOff();
    settle();
    EXPECT_EQ(status(), "已停止");
    EXPECT_FALSE(controller->active());
    EXPECT_THAT(log(), HasSubstr("  客户机已关机\n"));
    EXPECT_EQ(controller->machine(), &machine); // kept for the display until the next start
}

TEST_F(VMControllerLifecycleTest, AnUnexpectedStopIsAnError)
{
    FakeMachine& machine = startRunning();
    // The text of the failure is passed on unchanged to both the error and the log, so the cause
    // survives after the error is cleared.
    machine.failWith(failure("虚拟机意外退出：qemu: terminating on signal 9"));
    settle();
    EXPECT_EQ(status(), "虚拟机错误");
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(error(), "虚拟机意外退出：qemu: terminating on signal 9");
    EXPECT_THAT(log(), HasSubstr("  虚拟机意外退出：qemu: terminating on signal 9\n"));
}

TEST_F(VMControllerLifecycleTest, ForceStopSendsOneStopWhilePressedTwice)
{
    FakeMachine& machine = startRunning();
    controller->forceStop();
    EXPECT_TRUE(controller->busy());
    // The first call set busy, and the second is dropped because of it. Once the stop has
    // completed the machine is no longer active, so a further call sends nothing either.
    controller->forceStop();
    EXPECT_EQ(machine.stopCalls, 1);
    machine.finishStop();
    settle();
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(status(), "已停止");

    controller->forceStop(); // stopped: cannot be stopped again
    EXPECT_EQ(machine.stopCalls, 1);
}

TEST_F(VMControllerLifecycleTest, AFailedForceStopShowsTheError)
{
    FakeMachine& machine = startRunning();
    controller->forceStop();
    machine.finishStop(failure("无法停止"));
    settle();
    // A stop that fails must release busy as well, otherwise no further command would get through.
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(error(), "无法停止");
}

TEST_F(VMControllerLifecycleTest, ShutdownAsksTheGuestAndSaysSoUntilItHasStopped)
{
    controller->shutdown(); // no machine: nothing
    FakeMachine& machine = startRunning();
    // The request itself fails, and the error is visible without settle because it is handled
    // within the call. The status stays at running: the guest was not asked, so it is not shutting
    // down.
    machine.requestStopError = failure("请求失败");
    controller->shutdown();
    EXPECT_EQ(error(), "请求失败");
    EXPECT_EQ(status(), "运行中");

    machine.requestStopError = nullptr;
    controller->shutdown();
    settle();
    // The count includes the failed attempt: one refused request and one that went through.
    EXPECT_EQ(machine.requestStopCalls, 2);
    EXPECT_THAT(log(), HasSubstr("  已发送正常关机请求，请等待客户机退出。\n"));
    // The guest may take its time or ignore the request, so the machine remains active and the
    // controller is not busy while it waits.
    EXPECT_EQ(status(), "正在关机");
    EXPECT_TRUE(controller->active());
    EXPECT_FALSE(controller->busy());
    controller->shutdown(); // already on its way down: no second request
    EXPECT_EQ(machine.requestStopCalls, 2);

    machine.guestPowersOff();
    settle();
    EXPECT_EQ(status(), "已停止");
    EXPECT_FALSE(controller->active());
}

TEST_F(VMControllerLifecycleTest, CallbacksForAGoneControllerOrAReplacedMachineDoNothing)
{
    FakeMachine& machine = startRunning();
    controller->forceStop();
    machine.finishStop();
    settle();
    machine.setState(MachineState::running); // late news of the old VM, still in the queue
    start();                                 // ...when a new VM replaces it
    ASSERT_EQ(machines.made.size(), 2U);
    settle();
    // Had the old machine's running report been applied to its successor, the status would read
    // running and busy would be cleared although the new start has not completed.
    EXPECT_EQ(status(), "正在启动");
    EXPECT_TRUE(controller->busy());

    // The completion is posted first and the controller destroyed before it is delivered. Settling
    // must then run through without touching the destroyed object.
    machines.last().finishStart();
    controller.reset(); // the posted work finds the controller gone
    settle();
}

TEST_F(VMControllerLifecycleTest, ChoosesOnlyAnIsoFileAsInstaller)
{
    // The answers are used one per dialog, and the empty one stands for cancelling. The upper-case
    // extension shows that case is ignored. No file is created for these paths, so existence is
    // not checked at this point; that is left to the configuration.
    dialogs.openAnswers = {folder / "Debian.ISO", folder / "notes.txt", std::nullopt};
    controller->chooseInstaller();
    EXPECT_EQ(controller->installer(), folder / "Debian.ISO");
    EXPECT_EQ(dialogs.openRequests.at(0).title,
              QStringLiteral("选择 ARM64 / aarch64 Linux 安装 ISO"));
    EXPECT_TRUE(dialogs.openRequests.at(0).files);
    EXPECT_FALSE(dialogs.openRequests.at(0).folders);

    controller->chooseInstaller();
    EXPECT_EQ(error(), "请选择 ISO 安装镜像。");
    EXPECT_EQ(controller->installer(), folder / "Debian.ISO");
    // A wrong choice is shown as an error but leaves no trace in the log, and the installer chosen
    // earlier is kept.
    EXPECT_THAT(log(), Not(HasSubstr("请选择 ISO 安装镜像。")));

    controller->chooseInstaller(); // cancelled
    EXPECT_EQ(controller->installer(), folder / "Debian.ISO");
}

TEST_F(VMControllerLifecycleTest, ChoosesASharedFolderButNeverTheWholeDisk)
{
    // The root is refused and leaves the setting empty; the second answer is an ordinary folder
    // and is accepted.
    dialogs.openAnswers = {fs::path("/"), folder.path()};
    controller->chooseSharedFolder();
    EXPECT_EQ(error(), "不能共享整个磁盘，请选一个文件夹。");
    EXPECT_FALSE(controller->settings().sharedFolder);
    const auto& request = dialogs.openRequests.at(0);
    EXPECT_EQ(request.title, QStringLiteral("选择要与虚拟机共享的文件夹"));
    EXPECT_EQ(
        request.message,
        QStringLiteral("虚拟机里在主目录的「Mac共享」打开。文件直接传给虚拟机，不经过网络。"));
    EXPECT_EQ(request.prompt, QStringLiteral("共享"));
    EXPECT_TRUE(request.folders && request.canCreateFolders && !request.files);

    controller->chooseSharedFolder();
    // The setting changes in memory within the call, while the file is written later. The file may
    // be read only after the log line has appeared.
    EXPECT_EQ(controller->settings().sharedFolder, folder.path().string());
    // Written on a worker; the log line follows the write.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return log().find("已设置共享文件夹") != std::string::npos; }));
    EXPECT_THAT(log(), HasSubstr("  已设置共享文件夹：" + folder.path().string() + "\n"));
    EXPECT_EQ(VMSettings::fromJson(readText(workspace / "settings.json")).sharedFolder,
              folder.path().string());

    startRunning();
    dialogs.openAnswers = {folder / "other"};
    controller->chooseSharedFolder(); // active: no panel
    // The count is still the two requests from above: the controller returns before asking, and
    // the prepared answer stays unused.
    EXPECT_EQ(dialogs.openRequests.size(), 2U);
}

TEST_F(VMControllerLifecycleTest, EveryLogLineStartsWithTheTimeOfDay)
{
    // This start fails for want of a disk, so the log holds an error line besides those of a
    // normal start and a shutdown request.
    start();
    startRunning();
    controller->shutdown();
    const std::regex line(R"(\d\d:\d\d:\d\d  [^\n]+\n)");
    const std::string text = log();
    ASSERT_FALSE(text.empty());
    // Each round checks one line including its newline and moves just past it. Ending exactly at
    // the size of the text proves that the last line is terminated too.
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_TRUE(std::regex_match(text.substr(at, end - at + 1), line)) << text.substr(at);
    EXPECT_EQ(at, text.size());
}

// Stopping for quit.
class StopForQuitTest : public VMControllerLifecycleTest {
protected:
    // The callback counts its calls, so a test can tell a missing completion from a repeated one.
    // It refers to the fixture, which outlives the controller even where a test destroys that
    // early.
    std::function<void()> counting()
    {
        return [this] { ++doneCalls; };
    }
    int doneCalls = 0;
};

TEST_F(StopForQuitTest, WithoutARunningMachineIsDoneAtOnce)
{
    controller->stopForQuit(false, 60, counting());
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(StopForQuitTest, ForcedStopsHardAndIsDoneWhenTheStopCompletes)
{
    FakeMachine& machine = startRunning();
    controller->stopForQuit(true, 60, counting());
    // Forcing skips the polite request altogether, so the limit of 60 plays no part and the
    // outcome rests on the stop's completion.
    EXPECT_EQ(machine.requestStopCalls, 0);
    EXPECT_EQ(machine.stopCalls, 1);
    EXPECT_THAT(log(), HasSubstr("  强制停止虚拟机以便退出\n"));
    EXPECT_EQ(doneCalls, 0);
    machine.finishStop(failure("停止失败")); // ignored: quitting goes on
    settle();
    EXPECT_EQ(doneCalls, 1);
}

// The wait ends on the VM's own report: delivering the posted reports, with no timer run, is
// enough.
TEST_F(StopForQuitTest, AGuestThatPowersOffOrAVMThatFailsEndsTheWaitOnItsReport)
{
    const std::vector<std::pair<const char*, std::function<void(FakeMachine&)>>> endings = {
        {"guest powers off", [](FakeMachine& machine) { machine.guestPowersOff(); }},
        {"VM fails", [](FakeMachine& machine) { machine.failWith(failure("进程退出")); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        // Both endings run in the same fixture, each with a new machine, so the count starts again
        // from zero.
        doneCalls = 0;
        FakeMachine& machine = startRunning();
        controller->stopForQuit(false, 60, counting());
        EXPECT_EQ(machine.requestStopCalls, 1);
        EXPECT_THAT(log(), HasSubstr("  退出前请求客户机关机\n"));
        QTest::qWait(50); // the guest is still running
        EXPECT_EQ(doneCalls, 0);
        end(machine);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(doneCalls, 1);
        // Settling afterwards gives any leftover report a chance to arrive; the callback must not
        // run a second time, and no hard stop may follow.
        settle();
        EXPECT_EQ(doneCalls, 1);
        EXPECT_EQ(machine.stopCalls, 0);
        EXPECT_THAT(log(), Not(HasSubstr("强制停止虚拟机以便退出")));
    }
}

TEST_F(StopForQuitTest, AGuestThatIgnoresTheRequestIsStoppedHardAtTheDeadline)
{
    FakeMachine& machine = startRunning();
    // The guest was asked but gives no answer. The short limit lets the deadline pass within the
    // test, and not before it does is the hard stop sent.
    controller->stopForQuit(false, 0.2, counting());
    EXPECT_EQ(machine.stopCalls, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return machine.stopCalls == 1; }, 3000));
    EXPECT_THAT(log(), HasSubstr("  强制停止虚拟机以便退出\n"));
    machine.finishStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return doneCalls == 1; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(StopForQuitTest, AGuestAlreadyAskedToPowerOffIsWaitedForWithoutASecondRequest)
{
    FakeMachine& machine = startRunning();
    controller->shutdown();
    settle();
    controller->stopForQuit(false, 60, counting());
    // The single request is the one made by shutdown. Quitting joins the wait already under way
    // and does not press the guest again.
    EXPECT_EQ(machine.requestStopCalls, 1);
    EXPECT_EQ(machine.stopCalls, 0);
    EXPECT_EQ(status(), "正在关机");
    QTest::qWait(50);
    EXPECT_EQ(doneCalls, 0);
    machine.guestPowersOff();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(machine.stopCalls, 0);
}

TEST_F(StopForQuitTest, AFailedRequestTurnsIntoAHardStop)
{
    FakeMachine& machine = startRunning();
    machine.requestStopError = failure("请求失败");
    controller->stopForQuit(false, 60, counting());
    // There is no point in waiting for a guest that could not be asked, so the stop is sent within
    // the call and not at the deadline. The log line about asking is left out for the same reason.
    EXPECT_EQ(machine.stopCalls, 1);
    EXPECT_THAT(log(), Not(HasSubstr("退出前请求客户机关机")));
    machine.finishStop();
    settle();
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(StopForQuitTest, IsDoneWhenTheControllerGoesWhileWaiting)
{
    startRunning();
    controller->stopForQuit(false, 60, counting());
    // Destroying the controller must still release whoever waits for the callback, or quitting
    // would hang.
    controller.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return doneCalls == 1; }, 2000));
}

} // namespace
} // namespace halcyon::test
