/*
 * Drives QemuMachine through starts, stops and failures with a scripted emulator in place of the
 * real one. Outcomes come back through completions, which the tests turn into promises and wait
 * for with a time limit, so a lost completion fails a test instead of hanging it. States come
 * through observers, whose record is compared as a whole sequence. The observation object is kept
 * in a local variable for as long as states are wanted. Tests that reach the running state end
 * with stopAndWait before the emulator and the folder go.
 */
#include "platform/linux/vm/QemuMachine.h"

#include "MinimalConfiguration.h"
#include "StateRecord.h"
#include "core/common/ErrorDescription.h"
#include "platform/linux/vm/QemuInstallation.h"
#include "support/FakeEmulator.h"
#include "support/TestEnvironment.h"

#include <future>
#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace platform;

// This host's installation with the scripted emulator in place of the real one.
QemuInstallation installationOf(const FakeEmulator& emulator)
{
    // Takes everything but the executable from this host, so the firmware still has to be
    // installed for these tests.
    QemuInstallation installation = QemuInstallation::find(environmentVariable);
    installation.executable = emulator.executable();
    return installation;
}

TEST(QemuMachineTest, AnEmulatorThatFailsAtOnceFailsTheStartWithItsLastErrorLine)
{
    // Without the firmware the start could fail for another reason than the one the script
    // provides, and the message compared below would mislead.
    if (!fs::exists(QemuInstallation::find(environmentVariable).firmwareCode))
        GTEST_FAIL() << "the arm64 firmware is not installed (scripts/setup)";
    // The script writes two lines to its error output and exits with 1. The expected message
    // carries the second line and leaves out the harmless warning before it.
    FakeEmulator emulator(R"(echo "qemu-system-aarch64: warning: something harmless" >&2
echo "qemu-system-aarch64: -drive if=none: Could not open 'disk.raw': Permission denied" >&2
exit 1
)");
    TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder), installationOf(emulator));
    std::vector<MachineState> states;
    // The observer may be called on a thread of the machine's while this one reads the list, so
    // both sides take the lock.
    std::mutex statesMutex;
    auto observation = machine.observeState([&](MachineState state) {
        const std::lock_guard lock(statesMutex);
        states.push_back(state);
    });

    // A promise accepts one value, so a completion called twice would throw here rather than go
    // unnoticed.
    std::promise<std::string> outcome;
    machine.start([&](const std::exception_ptr& error) {
        outcome.set_value(error ? describeError(error) : "started");
    });
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), "虚拟机启动失败：qemu-system-aarch64: -drive if=none: Could not open "
                            "'disk.raw': Permission denied");
    EXPECT_EQ(machine.state(), MachineState::error);
    // The error state is no dead end: the machine can be started again from it.
    EXPECT_TRUE(machine.canStart());
    const std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<MachineState>{MachineState::starting, MachineState::error}));
}

TEST(QemuMachineTest, StoppingBeforeTheMonitorConnectsEndsTheEmulatorAtOnce)
{
    // The script never connects to the monitor, which keeps the start pending. exec makes the
    // sleep take the shell's place, so ending that one process leaves no sleep behind. Its 30
    // seconds are well beyond the limits below, so a stop that merely waited for it to finish
    // would fail.
    FakeEmulator emulator("exec sleep 30\n");
    TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder), installationOf(emulator));
    std::promise<std::string> started;
    std::promise<void> stopped;
    machine.start([&](const std::exception_ptr& error) {
        started.set_value(error ? describeError(error) : "started");
    });
    const auto begin = std::chrono::steady_clock::now();
    // Called without waiting for the start, whose completion is then still owed. The test expects
    // both to be called, the start's with an error saying it was stopped.
    machine.stop([&](const std::exception_ptr&) { stopped.set_value(); });
    auto done = stopped.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(started.get_future().get(), "虚拟机在启动完成前被停止。");
    EXPECT_EQ(machine.state(), MachineState::stopped);
    EXPECT_FALSE(machine.processIdentifier());
}

using namespace std::chrono_literals;

// Answers in place of a look at the host, so the guest CID tests do not depend on the host's own
// vsock support.
const VhostVsockProbe hostHasVhostVsock = [] { return true; };

// Starts the machine and waits for the outcome: "started" or the failure's description.
std::string startAndWait(QemuMachine& machine)
{
    // Shared with the completion, because this function may give up after 20 seconds and return. A
    // completion that came later would otherwise write to a promise that no longer exists.
    auto outcome = std::make_shared<std::promise<std::string>>();
    machine.start([outcome](const std::exception_ptr& error) {
        outcome->set_value(error ? describeError(error) : "started");
    });
    auto result = outcome->get_future();
    if (result.wait_for(20s) != std::future_status::ready)
        return "(no outcome)";
    return result.get();
}

void stopAndWait(QemuMachine& machine)
{
    auto stopped = std::make_shared<std::promise<void>>();
    machine.stop([stopped](const std::exception_ptr&) { stopped->set_value(); });
    EXPECT_EQ(stopped->get_future().wait_for(10s), std::future_status::ready);
}

// Gives 0 when the option is absent. std::stoul stops at the first character that is not a digit,
// so arguments after the number do no harm.
std::uint32_t launchedGuestCID(const std::string& arguments)
{
    const std::string option = "vhost-vsock-pci,guest-cid=";
    const auto at = arguments.find(option);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::uint32_t>(std::stoul(arguments.substr(at + option.size())));
}

TEST(QemuMachineTest, TheEmulatorGetsTheGuestCIDChosenWhenTheMachineWasMade)
{
    const FakeEmulator emulator(FakeEmulator::Monitor{});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder, true), installationOf(emulator),
                        {.vhostVsockPresent = hostHasVhostVsock});
    ASSERT_EQ(machine.socketDevices().size(), 1U);
    // Read before the start, to show that the number is settled when the machine is made and that
    // starting keeps it.
    const std::uint32_t chosen = machine.socketDevices()[0].guestCID->value();

    EXPECT_EQ(startAndWait(machine), "started");
    ASSERT_EQ(emulator.launches().size(), 1U);
    EXPECT_EQ(launchedGuestCID(emulator.launches()[0]), chosen);
    EXPECT_EQ(machine.socketDevices()[0].guestCID->value(), chosen);
    stopAndWait(machine);
}

TEST(QemuMachineTest, AGuestCIDHeldByAnotherVmIsReplacedAndTheStartTriedAgainSilently)
{
    // Two launches fail on a taken CID and the third succeeds, hence the three launches expected
    // below.
    const FakeEmulator emulator(FakeEmulator::Monitor{.launchesWithCIDTaken = 2});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder, true), installationOf(emulator),
                        {.vhostVsockPresent = hostHasVhostVsock});
    StateRecord record;
    auto observation = machine.observeState([&](MachineState state) { record.add(state); });
    // Held as a separate object from before the start. The checks below rely on its guestCID
    // following the machine's later choice.
    const SocketDevice device = machine.socketDevices().at(0);
    const std::uint32_t first = device.guestCID->value();

    EXPECT_EQ(startAndWait(machine), "started");
    const auto launches = emulator.launches();
    ASSERT_EQ(launches.size(), 3U);
    EXPECT_EQ(launchedGuestCID(launches[0]), first);
    EXPECT_NE(launchedGuestCID(launches[1]), first);
    // The device the listener holds reads the CID the guest runs with.
    EXPECT_EQ(device.guestCID->value(), launchedGuestCID(launches[2]));
    EXPECT_NE(device.guestCID->value(), launchedGuestCID(launches[1]));
    // The two failed launches leave no trace: one starting, one running and no error in between.
    EXPECT_EQ(record.states(), (std::vector{MachineState::starting, MachineState::running}));
    stopAndWait(machine);
}

TEST(QemuMachineTest, GivesUpWhenEveryGuestCIDItTriesIsHeld)
{
    // Far more refusals than the machine makes attempts, so its own limit ends the retries and the
    // launch count can be compared with guestCIDAttempts.
    const FakeEmulator emulator(FakeEmulator::Monitor{.launchesWithCIDTaken = 100});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder, true), installationOf(emulator),
                        {.vhostVsockPresent = hostHasVhostVsock});
    const std::string outcome = startAndWait(machine);
    EXPECT_NE(outcome.find("虚拟机启动失败："), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("unable to set guest cid"), std::string::npos) << outcome;
    EXPECT_EQ(emulator.launches().size(), static_cast<std::size_t>(QemuMachine::guestCIDAttempts));
    EXPECT_EQ(machine.state(), MachineState::error);
}

TEST(QemuMachineTest, AskingTheGuestToStopNeverWaitsOnTheMonitor)
{
    // The fake leaves the powerdown command unanswered, so a requestStop that waited for the reply
    // would overrun the 500 ms below.
    const FakeEmulator emulator(FakeEmulator::Monitor{.answersPowerdown = false});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder), installationOf(emulator));
    ASSERT_EQ(startAndWait(machine), "started");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(machine.requestStop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    stopAndWait(machine);
    EXPECT_EQ(machine.state(), MachineState::stopped);
}

TEST(QemuMachineTest, ObserversGetTheStatesInTheOrderTheyHappened)
{
    const FakeEmulator emulator(FakeEmulator::Monitor{});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder), installationOf(emulator));
    StateRecord record;
    auto observation = machine.observeState([&](MachineState state) {
        // A slow observer: the stop below comes while it is still being told of the start.
        if (state == MachineState::running)
            std::this_thread::sleep_for(300ms);
        record.add(state);
    });
    machine.start([](const std::exception_ptr&) {});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls the state instead of waiting for the start's completion, so the stop can come while
    // the observer is still asleep. Told directly, without an order kept, the observer could then
    // record stopping before running.
    while (machine.state() != MachineState::running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(machine.state(), MachineState::running);
    stopAndWait(machine);
    // Read straight after the stop's completion, so observers must have heard of stopped before
    // that completion is called.
    EXPECT_EQ(record.states(), (std::vector{MachineState::starting, MachineState::running,
                                            MachineState::stopping, MachineState::stopped}));
}

TEST(QemuMachineTest, AGuestThatRestartsOnItsPowerButtonRunsAgainUntilAHardStop)
{
    const FakeEmulator emulator(FakeEmulator::Monitor{.resetsOnPowerdown = true});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder), installationOf(emulator));
    StateRecord record;
    auto observation = machine.observeState([&](MachineState state) { record.add(state); });
    ASSERT_EQ(startAndWait(machine), "started");
    machine.requestStop();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Four states mean starting, running, stopping and running again. Waiting for the running
    // state alone could end at once, before the guest had reacted to the request.
    while (record.states().size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(machine.state(), MachineState::running);
    EXPECT_TRUE(machine.canRequestStop());
    stopAndWait(machine);
    EXPECT_EQ(record.states(),
              (std::vector{MachineState::starting, MachineState::running, MachineState::stopping,
                           MachineState::running, MachineState::stopping, MachineState::stopped}));
}

TEST(QemuMachineTest, ACompletionMayAskTheMachineAboutItself)
{
    const FakeEmulator emulator(FakeEmulator::Monitor{});
    const TemporaryDirectory folder;
    QemuMachine machine(minimalConfiguration(folder), installationOf(emulator));
    // A stop refused at once: its completion asks for the state from another thread, which
    // waits for the machine's lock if the completion is called under it.
    std::future<MachineState> asked;
    bool answeredInTime = false;
    // Nothing is running, so the stop is refused with an error. The check right after this call
    // needs the completion to have run before stop returns.
    machine.stop([&](const std::exception_ptr& error) {
        EXPECT_TRUE(error);
        asked = std::async(std::launch::async, [&] { return machine.state(); });
        // The time limit turns a deadlock into a failed expectation.
        answeredInTime = asked.wait_for(2s) == std::future_status::ready;
    });
    EXPECT_TRUE(answeredInTime);
    EXPECT_EQ(asked.get(), MachineState::stopped);

    ASSERT_EQ(startAndWait(machine), "started");
    std::promise<MachineState> seen;
    // Here the completion asks on its own thread, and the state must already read stopped at that
    // point.
    machine.stop([&](const std::exception_ptr&) { seen.set_value(machine.state()); });
    auto state = seen.get_future();
    ASSERT_EQ(state.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(state.get(), MachineState::stopped);
}

} // namespace
} // namespace halcyon::test
