// Quitting with a real guest running: the application's delegate with a question that answers
// as told, and the host's power-off announced by a stand-in login manager on a private bus.
#include "QemuWorkspaceFixture.h"
#include "desktop/app/AppDelegate.h"
#include "platform/linux/power/LogindPowerOffMonitor.h"
#include "support/desktop/FakeQuitAlert.h"
#include "support/power/LogindStandIn.h"

#include <cerrno>
#include <gmock/gmock.h>
#include <memory>
#include <signal.h>
#include <string_view>

namespace halcyon::test {
namespace {
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" is found twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Signal 0 delivers nothing and only tests whether the pid exists. Only ESRCH counts as gone, so a
// process this one may not signal is still there. An ended child that its parent has not yet
// collected also keeps its pid, so true means ended and collected.
bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The tests' delegates hold a reference to alert and count into the members below. They are locals
// of the test bodies, so they go before these members and before the controller they point to.
class QuitFlowTest : public QemuWorkspaceFixture {
protected:
    // Boots the guest disk and waits until it reacts to the power button; the emulator's pid.
    pid_t bootGuest(const std::string& disk)
    {
        prepare(disk);
        // A failed ASSERT in prepare() returns from prepare() alone. Without this check the next
        // step would call through a controller that was never made.
        if (HasFatalFailure())
            return -1;
        startAndWaitUntilRunning();
        // A guest that does not come up fails fatally in there, but this method runs on and still
        // returns a pid. Callers therefore check HasFatalFailure() themselves.
        waitUntilTheGuestIsUp();
        const auto pid = current->machine->processIdentifier();
        EXPECT_TRUE(pid);
        return pid.value_or(-1);
    }

    // A delegate of this test's controller whose quit is answered "关机并退出" and gives the guest
    // graceSeconds to power off.
    std::unique_ptr<AppDelegate> shutDownAndQuitDelegate(double graceSeconds)
    {
        auto delegate = std::make_unique<AppDelegate>(
            AppDelegate::Dependencies{.alert = alert,
                                      .terminate = [this] { ++terminated; },
                                      .showMainWindow = {},
                                      .shutDownGraceSeconds = graceSeconds});
        delegate->setController(controller.get());
        // One answer for one question: this replaces whatever answers an earlier step left.
        alert.answers = {QuitAlert::Choice::shutDownAndQuit};
        return delegate;
    }

    FakeQuitAlert alert;
    int terminated = 0;
    int shownInFront = 0;
};

TEST_F(QuitFlowTest, CancelKeepsTheGuestAndShutDownAndQuitEndsOnceItHasPoweredOff)
{
    const pid_t emulator = bootGuest("linux.raw");
    if (HasFatalFailure())
        return;
    // Built here and not by shutDownAndQuitDelegate(), because this test counts the calls to
    // showMainWindow, gives two answers and keeps the default grace.
    AppDelegate delegate({.alert = alert,
                          .terminate = [&] { ++terminated; },
                          .showMainWindow = [&] { ++shownInFront; }});
    delegate.setController(controller.get());

    // Taken in order: the first requestQuit() is cancelled, the second is carried out.
    alert.answers = {QuitAlert::Choice::cancel, QuitAlert::Choice::shutDownAndQuit};
    delegate.requestQuit();
    QTest::qWait(50); // the question is answered on a later turn of the event loop
    EXPECT_EQ(alert.asked, 1);
    EXPECT_EQ(shownInFront, 1);
    EXPECT_FALSE(delegate.handlingQuit());
    // Time for a shutdown request sent in spite of the cancel to show in the status.
    QTest::qWait(500);
    EXPECT_EQ(status(), "运行中");
    EXPECT_FALSE(processGone(emulator));
    EXPECT_EQ(terminated, 0);

    const auto asked = Clock::now();
    delegate.requestQuit();
    // The question is put within requestQuit() itself; only its answer needs the event loop, hence
    // the wait before handlingQuit() is checked.
    EXPECT_EQ(alert.asked, 2) << "a later quit asks again";
    QTest::qWait(50);
    EXPECT_TRUE(delegate.handlingQuit());
    delegate.requestQuit(); // refused while the first is carried out: no question, no request
    EXPECT_EQ(alert.asked, 2);

    EXPECT_TRUE(QTest::qWaitFor([&] { return terminated > 0; }, 30'000)) << log();
    std::cout << "关机并退出 to the end: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()
              << " ms\n";
    // The wait above ends at the first call to terminate; these turns of the event loop would let
    // a second one show.
    QTest::qWait(300);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(status(), "已停止");
    EXPECT_EQ(occurrences(log(), "  退出前请求客户机关机\n"), 1U) << log();
    EXPECT_THAT(log(), HasSubstr("  客户机已关机\n"));
    EXPECT_THAT(log(), Not(HasSubstr("强制停止虚拟机以便退出")));
    // CountingMachine counts stop() and not requestStop(), so zero means the guest powered off by
    // itself and was not cut short.
    EXPECT_EQ(current->stops, 0);
    EXPECT_TRUE(processGone(emulator));
    // children() lists ended but uncollected processes too, so an empty list means the run's
    // keeper has ended and been collected as well.
    EXPECT_THAT(children(), testing::IsEmpty());
}

TEST_F(QuitFlowTest, AGuestThatIgnoresTheShutdownIsStoppedHardAtTheDeadline)
{
    const pid_t emulator = bootGuest("stubborn.raw");
    if (HasFatalFailure())
        return;
    const auto delegate = shutDownAndQuitDelegate(2);

    const auto asked = Clock::now();
    delegate->requestQuit();
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminated > 0; }, 30'000)) << log();
    const auto took = Clock::now() - asked;
    std::cout << "stubborn guest, 2 s grace, to the end: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // The guest never powers off, so an earlier end would mean the hard stop did not wait for the
    // grace.
    EXPECT_GE(took, 2s);
    QTest::qWait(300);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(occurrences(log(), "  退出前请求客户机关机\n"), 1U) << log();
    EXPECT_EQ(occurrences(log(), "  强制停止虚拟机以便退出\n"), 1U) << log();
    EXPECT_EQ(current->stops, 1);
    EXPECT_EQ(status(), "已停止");
    EXPECT_TRUE(processGone(emulator));
    EXPECT_THAT(children(), testing::IsEmpty());
}

// A guest that restarts when its power button is pressed: QEMU reports RESET while the quit
// waits for the guest to power off. The workspace shows the guest running again, and the quit
// still ends at its deadline with a hard stop.
TEST_F(QuitFlowTest, AGuestThatRebootsInsteadOfPoweringOffIsStoppedHardAtTheDeadline)
{
    const fs::path share = folder / "share";
    fs::create_directories(share);
    // The script finds the event device named "Power Button": /sys/class/input/event0/device/name
    // leads to /dev/input/event0. It opens the device before it prints the ready line that
    // waitUntilTheGuestIsUp() looks for, so a press sent after that line is not missed. dd then
    // blocks until one input event arrives, 24 bytes on a 64-bit kernel, and the guest reboots.
    writeText(share / "run.sh", R"sh(
button=""
while [ -z "$button" ]; do
  for name in /sys/class/input/event*/device/name; do
    [ "$(cat "$name" 2>/dev/null)" = "Power Button" ] && button=${name%/device/name}
  done
  [ -n "$button" ] || sleep 0.2
done
device=/dev/input/${button##*/}
while [ ! -c "$device" ]; do sleep 0.1; done
exec 3<"$device"
echo "halcyon-guest: ready"
dd of=/dev/null bs=24 count=1 <&3 2>/dev/null
echo "halcyon-guest: rebooting"
reboot -f
)sh");
    prepare("network.raw",
            R"({"cpus":1,"memoryGiB":2,"diskGiB":20,"sharedFolder":")" + share.string() + "\"}");
    if (HasFatalFailure())
        return;
    startAndWaitUntilRunning();
    waitUntilTheGuestIsUp();
    if (HasFatalFailure())
        return;
    const pid_t emulator = current->machine->processIdentifier().value_or(-1);
    std::vector<std::string> statuses;
    // Connected once the guest is up, so the list starts with the quit and holds nothing of the
    // boot.
    QObject::connect(controller.get(), &VMController::statusChanged, controller.get(),
                     [&] { statuses.push_back(status()); });
    // The grace has to outlast the reset: the test wants to see the guest running again while
    // terminated is still 0.
    const auto delegate = shutDownAndQuitDelegate(12);

    const auto asked = Clock::now();
    delegate->requestQuit();
    // The console comes first because the status is still "运行中" when the quit is requested;
    // waiting for that status alone could succeed before the reset.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return readFile(*current->machine->consoleLog()).find("halcyon-guest: rebooting") !=
                   std::string::npos;
        },
        10'000))
        << "the guest did not take the power button";
    EXPECT_TRUE(waitForStatus("运行中", 10'000)) << "the reset guest runs again: " << status();
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminated > 0; }, 30'000)) << log();
    const auto took = Clock::now() - asked;
    std::cout << "rebooting guest, 12 s grace, to the end: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_GE(took, 12s);
    QTest::qWait(300);
    EXPECT_EQ(terminated, 1);
    // "运行中" between two "正在关机" shows that the reset was reported and that the quit went on after
    // it. The exact match also rules out repeated signals.
    EXPECT_EQ(statuses, (std::vector<std::string>{"正在关机", "运行中", "正在关机", "已停止"}));
    EXPECT_EQ(occurrences(log(), "  退出前请求客户机关机\n"), 1U) << log();
    EXPECT_EQ(occurrences(log(), "  强制停止虚拟机以便退出\n"), 1U) << log();
    EXPECT_EQ(current->stops, 1);
    EXPECT_EQ(status(), "已停止");
    EXPECT_TRUE(processGone(emulator));
    EXPECT_THAT(children(), testing::IsEmpty());
}

// The host powering off: the login manager waits 4 s for its delay inhibitors, so the guest
// gets 3 s and the inhibitor goes before the host stops waiting.
TEST_F(QuitFlowTest, TheHostsPowerOffStopsTheGuestWithinTheLoginManagersDelayThenLetsItGo)
{
    LogindStandIn logind;
    // Set before the monitor starts, since the grace is derived from the limit the monitor reads.
    logind.setInhibitDelayMax(4s);
    const pid_t emulator = bootGuest("stubborn.raw");
    if (HasFatalFailure())
        return;

    platform::LogindPowerOffMonitor powerOff(logind.clientConnection());
    AppDelegate delegate({.alert = alert,
                          .terminate =
                              [&] {
                                  // Ending the application lets the inhibitor go, and that release
                                  // is what the test times.
                                  powerOff.release();
                                  ++terminated;
                              },
                          .showMainWindow = {}});
    delegate.setController(controller.get());
    // The grace is worked out when the power-off is announced, from the limit known by then. The
    // two objects refer to each other through their callbacks, so start() comes after both exist.
    powerOff.start(
        [&] { delegate.hostIsEnding(AppDelegate::powerOffGrace(powerOff.delayLimit())); });
    // The inhibitor and the limit arrive through the event loop. An announcement before both are
    // there would not test the 3 s that follow from a limit of 4 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return powerOff.inhibiting() && powerOff.delayLimit().has_value(); }, 5000));
    EXPECT_EQ(logind.inhibitCalls(), 1);
    EXPECT_FALSE(logind.inhibitorReleased());
    EXPECT_DOUBLE_EQ(AppDelegate::powerOffGrace(powerOff.delayLimit()), 3.0);

    const auto announced = Clock::now();
    logind.announcePowerOff(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.inhibitorReleased(); }, 30'000)) << log();
    const auto took = Clock::now() - announced;
    std::cout << "PrepareForShutdown(true) to the inhibitor's release: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // The guest ignores the request, so the hard stop falls at 3 s, which leaves less than a
    // second for the emulator to end and the inhibitor to be released.
    EXPECT_GE(took, 3s) << "the guest had its grace";
    EXPECT_LT(took, 4s) << "before the login manager stops waiting";
    // Nobody may be there to answer when the host ends, so this path must not ask.
    EXPECT_EQ(alert.asked, 0);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(occurrences(log(), "  退出前请求客户机关机\n"), 1U) << log();
    EXPECT_THAT(log(), HasSubstr("  强制停止虚拟机以便退出\n"));
    EXPECT_EQ(status(), "已停止");
    EXPECT_TRUE(processGone(emulator));
}

} // namespace
} // namespace halcyon::test
