#include "desktop/app/AppDelegate.h"

#include "support/desktop/FakeQuitAlert.h"
#include "unit/desktop/controller/ControllerFixture.h"

#include <gmock/gmock.h>

#include <QTest>

namespace halcyon::test {
namespace {
using testing::HasSubstr;
using testing::Not;

// Keeps the relaunch argument of each call, so a test can check both how often the installer was
// launched and with what value.
class CountingLauncher final : public InstallerLauncher {
public:
    bool launchInstaller(bool relaunch) override
    {
        calls.push_back(relaunch);
        return false;
    }
    std::vector<bool> calls;
};

class AppDelegateTest : public ControllerFixture {
protected:
    AppDelegateTest()
    {
        delegate.setController(controller.get());
        delegate.setUpdater(&launcher, controller.get());
    }

    // Leaves the VM running with its start completed, so that a quit has something to ask about,
    // and returns the fake so the test can end it.
    FakeMachine& startRunning()
    {
        placeDisk();
        start();
        FakeMachine& machine = machines.last();
        machine.finishStart();
        settle();
        return machine;
    }
    FakeQuitAlert alert;
    CountingLauncher launcher;
    int terminated = 0;
    int shownInFront = 0;
    // Declared last because its initializer takes alert and its callbacks use the counters.
    // Members are built in declaration order and destroyed in reverse, so the delegate is gone
    // before what it refers to.
    AppDelegate delegate{{alert, [this] { ++terminated; }, [this] { ++shownInFront; }}};
};

TEST_F(AppDelegateTest, QuitsAtOnceWithoutAskingWhenNoVMRuns)
{
    delegate.requestQuit();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(alert.asked, 0);
    // One entry of false: the installer is launched once on the way out, without asking for a
    // relaunch.
    EXPECT_EQ(launcher.calls, std::vector<bool>{false});
}

TEST_F(AppDelegateTest, CancelKeepsEverythingRunningAndTheNextQuitAsksAgain)
{
    FakeMachine& machine = startRunning();
    // The request returns with the question open: nothing waits for the answer.
    delegate.requestQuit();
    EXPECT_EQ(alert.asked, 1);
    EXPECT_TRUE(alert.open());
    EXPECT_TRUE(delegate.handlingQuit());
    delegate.requestQuit(); // one question at a time
    EXPECT_EQ(alert.asked, 1);
    alert.reply(QuitAlert::Choice::cancel);
    EXPECT_EQ(terminated, 0);
    EXPECT_FALSE(delegate.handlingQuit());
    EXPECT_EQ(shownInFront, 1);
    // The sum is zero only if cancelling sent neither a polite request nor a hard stop.
    EXPECT_EQ(machine.requestStopCalls + machine.stopCalls, 0);

    delegate.requestQuit();
    EXPECT_EQ(alert.asked, 2);
    EXPECT_TRUE(alert.open());
    // The launcher belongs to the actual ending, so a cancelled or still open question must not
    // reach it.
    EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(AppDelegateTest, ShutDownAndQuitEndsAfterTheGuestPowersOffWithoutAHardStop)
{
    FakeMachine& machine = startRunning();
    // The answer is set before the question is asked, unlike reply(), which answers one already
    // open.
    alert.answers = {QuitAlert::Choice::shutDownAndQuit};
    delegate.requestQuit();
    settle();
    EXPECT_EQ(machine.requestStopCalls, 1);
    EXPECT_TRUE(delegate.handlingQuit());
    EXPECT_EQ(terminated, 0);

    delegate.requestQuit(); // a second request while the first is pending is refused
    EXPECT_EQ(alert.asked, 1);
    EXPECT_EQ(machine.requestStopCalls, 1);

    machine.guestPowersOff();
    settle();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(machine.stopCalls, 0);
    // The two leading spaces and the newline tie the match to the end of a log line, so a longer
    // message with the same beginning fails.
    EXPECT_THAT(log(), HasSubstr("  退出前请求客户机关机\n"));
    EXPECT_THAT(log(), Not(HasSubstr("强制停止虚拟机以便退出")));
    EXPECT_EQ(launcher.calls, std::vector<bool>{false});
}

TEST_F(AppDelegateTest, ForceStopAndQuitStopsAtOnceAndEndsWhenTheStopCompletes)
{
    FakeMachine& machine = startRunning();
    alert.answers = {QuitAlert::Choice::forceStopAndQuit};
    delegate.requestQuit();
    settle();
    EXPECT_EQ(machine.stopCalls, 1);
    EXPECT_THAT(log(), HasSubstr("  强制停止虚拟机以便退出\n"));
    EXPECT_EQ(terminated, 0);
    machine.finishStop();
    settle();
    EXPECT_EQ(terminated, 1);
}

TEST_F(AppDelegateTest, ForceStopOfAVMThatStoppedWhileAskingEndsAtOnceWithoutALogLine)
{
    FakeMachine& machine = startRunning();
    alert.answers = {QuitAlert::Choice::forceStopAndQuit};
    // The guest powers off while the question is open, so the force stop chosen afterwards finds
    // nothing to stop and must neither call the machine nor log.
    alert.whileOpen = [&] {
        machine.guestPowersOff();
        settle();
    };
    delegate.requestQuit();
    settle();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(machine.stopCalls, 0);
    EXPECT_THAT(log(), Not(HasSubstr("强制停止虚拟机以便退出")));
}

TEST_F(AppDelegateTest, TheHostEndingShutsTheGuestDownWithoutAsking)
{
    FakeMachine& machine = startRunning();
    delegate.hostIsEnding(AppDelegate::powerOffGraceSeconds);
    EXPECT_EQ(alert.asked, 0);
    EXPECT_TRUE(delegate.poweringOff());
    EXPECT_EQ(machine.requestStopCalls, 1);
    machine.guestPowersOff();
    settle();
    EXPECT_EQ(terminated, 1);
}

TEST_F(AppDelegateTest, TheHostEndingWhileTheQuestionIsOpenTakesTheNoQuestionPath)
{
    FakeMachine& machine = startRunning();
    // No answer is prepared: the open question has to be dismissed, and the shutdown request goes
    // out without one.
    alert.whileOpen = [&] { delegate.hostIsEnding(AppDelegate::powerOffGraceSeconds); };
    delegate.requestQuit();
    settle();
    EXPECT_TRUE(alert.dismissed);
    EXPECT_EQ(machine.requestStopCalls, 1);
    EXPECT_TRUE(delegate.handlingQuit());
}

TEST_F(AppDelegateTest, AGuestThatIgnoresThePowerOffIsStoppedHardAtTheShortDeadline)
{
    FakeMachine& machine = startRunning();
    // A grace of 0.2 seconds keeps the test short. The guest never powers off, so the deadline
    // itself has to cause the hard stop; the wait below allows up to 3 seconds for it.
    delegate.hostIsEnding(0.2);
    EXPECT_EQ(machine.requestStopCalls, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return machine.stopCalls == 1; }, 3000));
    EXPECT_THAT(log(), HasSubstr("  强制停止虚拟机以便退出\n"));
    machine.finishStop();
    settle();
    EXPECT_EQ(terminated, 1);
    delegate.requestQuit(); // the application is on its way out: nothing happens twice
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(launcher.calls.size(), 1U);
}

TEST(AppDelegateGrace, FollowsTheHostsDelayLimitLessAMargin)
{
    using std::chrono::milliseconds;
    // The expected grace is the limit less one second, held within 0 to 20: 5000 ms gives 4, 90000
    // ms gives 20 instead of 89, and 800 ms gives 0 instead of a negative time. Without a limit it
    // is 20.
    const std::vector<std::pair<std::optional<milliseconds>, double>> cases = {
        {std::nullopt, 20},
        {milliseconds(5000), 4},
        {milliseconds(90000), 20},
        {milliseconds(800), 0}};
    for (const auto& [limit, grace] : cases)
        EXPECT_DOUBLE_EQ(AppDelegate::powerOffGrace(limit), grace);
}

} // namespace
} // namespace halcyon::test
