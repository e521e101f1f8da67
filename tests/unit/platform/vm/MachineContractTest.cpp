// What every VM object promises, held against the real one and the fake the controller tests
// use, so the fake can promise no more than QEMU does. The host's vhost-vsock probe is given.
#include "MinimalConfiguration.h"
#include "StateRecord.h"
#include "platform/linux/vm/QemuInstallation.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/vm/VirtualMachineError.h"
#include "support/TestEnvironment.h"
#include "support/desktop/FakeMachine.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace halcyon::test {
namespace {
using namespace platform;
namespace fs = std::filesystem;

using namespace std::chrono_literals;

// Polls every 10 ms by sleeping, for states that change on other threads; it gives false once the
// limit has passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The real emulator with its firmware and an empty disk: a guest that boots nothing and never
// reacts to the power button.
struct Qemu {
    static std::unique_ptr<Machine> make(const MachineConfiguration& configuration,
                                         VhostVsockProbe probe)
    {
        return std::make_unique<QemuMachine>(configuration,
                                             QemuInstallation::find(environmentVariable),
                                             QemuOptions{.vhostVsockPresent = std::move(probe)});
    }
    // Turns the minimal configuration into one that the emulator can really start. The variable
    // store is replaced by one created from the installation's own firmware variables, and the
    // disk file is set to 1 MiB (1 << 20 bytes).
    static std::unique_ptr<Machine> makeRunnable(const TemporaryDirectory& folder)
    {
        MachineConfiguration configuration = minimalConfiguration(folder);
        fs::remove(folder / "efi-store");
        configuration.bootLoader = EFIBootLoader{EFIVariableStore::create(
            folder / "efi-store", QemuInstallation::find(environmentVariable).firmwareVariables)};
        fs::resize_file(folder / "disk.raw", 1 << 20);
        return make(configuration, {});
    }
    // The start completes in the background, so the state is polled. The completion's error is
    // dropped: a failed start shows as false when the minute is up.
    static bool bringUp(Machine& machine)
    {
        machine.start([](const std::exception_ptr&) {});
        return waitFor([&] { return machine.state() == MachineState::running; }, 60s);
    }
    // The real machine ends its stop by itself.
    static void finishStop(Machine& /*machine*/) {}
};

// The same four functions for the fake, where the test decides when a start or stop completes. The
// casts to FakeMachine hold because make creates nothing else.
struct Fake {
    static std::unique_ptr<Machine> make(const MachineConfiguration& configuration,
                                         const VhostVsockProbe& probe)
    {
        return std::make_unique<FakeMachine>(configuration, probe);
    }
    static std::unique_ptr<Machine> makeRunnable(const TemporaryDirectory& folder)
    {
        return make(minimalConfiguration(folder), {});
    }
    static bool bringUp(Machine& machine)
    {
        machine.start([](const std::exception_ptr&) {});
        // Completes the start on the spot, so the state can be checked without waiting.
        static_cast<FakeMachine&>(machine).finishStart();
        return machine.state() == MachineState::running;
    }
    // The fake's stop ends when the test says.
    static void finishStop(Machine& machine) { static_cast<FakeMachine&>(machine).finishStop(); }
};

// Each test below runs once for Qemu and once for Fake. Kind is used only for its static make,
// makeRunnable, bringUp and finishStop; a further kind of machine needs the same four.
template <typename Kind> class MachineContract : public testing::Test {};
using Kinds = testing::Types<Qemu, Fake>;
TYPED_TEST_SUITE(MachineContract, Kinds);

TYPED_TEST(MachineContract, HasItsSocketDeviceBeforeItStartsOnlyWhenConfiguredAndOnTheHost)
{
    struct Case {
        bool configured;
        bool hostHasVhostVsock;
    };
    // The device needs both the configuration and the host, so just the first case may show one.
    // The probe's answer is passed in, which makes the result independent of the real host.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        const TemporaryDirectory folder;
        const auto machine = TypeParam::make(minimalConfiguration(folder, c.configured),
                                             [&c] { return c.hostHasVhostVsock; });
        const auto devices = machine->socketDevices();
        if (!c.configured || !c.hostHasVhostVsock) {
            EXPECT_TRUE(devices.empty());
            continue;
        }
        ASSERT_EQ(devices.size(), 1U);
        ASSERT_NE(devices[0].guestCID, nullptr);
        // 0-2 are the hypervisor, the loopback and the host; the top value means "any".
        EXPECT_GE(devices[0].guestCID->value(), 3U);
        // With the lower bound this leaves 3 to 0xFFFFFFFE.
        EXPECT_LT(devices[0].guestCID->value(), 0xFFFFFFFFU);
        // Asking again must give the same CID object, not a fresh one for each call.
        EXPECT_EQ(machine->socketDevices()[0].guestCID, devices[0].guestCID);
    }
}

TYPED_TEST(MachineContract, AMachineThatIsNotRunningCannotBeAskedToStop)
{
    const TemporaryDirectory folder;
    const auto machine = TypeParam::make(minimalConfiguration(folder), {});
    EXPECT_EQ(machine->state(), MachineState::stopped);
    EXPECT_TRUE(machine->canStart());
    EXPECT_FALSE(machine->canRequestStop());
    // Checking canRequestStop first is the caller's part; a request made regardless throws and is
    // not quietly ignored.
    EXPECT_THROW(machine->requestStop(), VirtualMachineError);
}

TYPED_TEST(MachineContract, AStopOfAMachineThatIsNotRunningFailsAtOnce)
{
    const TemporaryDirectory folder;
    const auto machine = TypeParam::make(minimalConfiguration(folder), {});
    // Told without the machine's lock held: the completion may ask the machine about itself.
    std::optional<MachineState> seen;
    // Filled in by the completion before stop returns; that is why the checks below do not wait.
    std::exception_ptr failure;
    machine->stop([&](const std::exception_ptr& error) {
        failure = error;
        seen = machine->state();
    });
    EXPECT_EQ(seen, MachineState::stopped);
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), VirtualMachineError);
    EXPECT_EQ(machine->state(), MachineState::stopped);
    EXPECT_TRUE(machine->canStart());
}

// Follows one machine from start to hard stop and compares the whole list of states its observer
// was told.
TYPED_TEST(MachineContract, AskedToPowerOffItIsStoppingUntilAHardStopOvertakesTheRequest)
{
    const TemporaryDirectory folder;
    const auto machine = TypeParam::makeRunnable(folder);
    StateRecord record;
    // Registered before the start, or the starting state would be missed.
    const auto observation = machine->observeState([&](MachineState state) { record.add(state); });
    ASSERT_TRUE(TypeParam::bringUp(*machine));

    machine->requestStop();
    // This guest ignores the button: the machine stays on its way down.
    EXPECT_TRUE(waitFor([&] { return machine->state() == MachineState::stopping; }, 10s));
    // Staying in this state matters as much as reaching it: a machine that fell back to running or
    // ended by itself would show in this time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(machine->state(), MachineState::stopping);
    EXPECT_FALSE(machine->canRequestStop());
    EXPECT_FALSE(machine->canStart());
    EXPECT_TRUE(machine->canStop());
    // A second request is refused while the first is pending; the hard stop remains the way out.
    EXPECT_THROW(machine->requestStop(), VirtualMachineError);

    bool stopped = false;
    // The completion may run on another thread, so the flag is written and read under a lock.
    std::mutex stoppedMutex;
    machine->stop([&](const std::exception_ptr&) {
        const std::lock_guard lock(stoppedMutex);
        stopped = true;
    });
    // Must come after the stop call, since it completes the fake's pending stop; for Qemu it does
    // nothing.
    TypeParam::finishStop(*machine);
    EXPECT_TRUE(waitFor(
        [&] {
            const std::lock_guard lock(stoppedMutex);
            return stopped;
        },
        20s));
    // Waited for separately, so the test does not depend on whether the completion or the state
    // change comes first.
    EXPECT_TRUE(waitFor([&] { return machine->state() == MachineState::stopped; }, 5s));
    EXPECT_TRUE(machine->canStart());
    // The observer may hear of a change a little after the state shows it. Waiting for four
    // entries keeps the comparison from reading a list that is still short.
    EXPECT_TRUE(waitFor([&] { return record.states().size() >= 4; }, 5s));
    // Stopping appears once: the hard stop takes over from the request without reporting that
    // state again.
    EXPECT_EQ(record.states(), (std::vector{MachineState::starting, MachineState::running,
                                            MachineState::stopping, MachineState::stopped}));
}

} // namespace
} // namespace halcyon::test
