// What every VM object promises, held against the real one and the fake the controller tests
// use, so the fake can promise no more than QEMU does. The host's vhost-vsock probe is given.
#include "MinimalConfiguration.h"
#include "platform/vm/QemuMachine.h"
#include "platform/vm/VirtualMachineError.h"
#include "support/desktop/FakeMachine.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
using namespace platform;

struct Qemu {
    static std::unique_ptr<Machine> make(const MachineConfiguration& configuration,
                                         VhostVsockProbe probe)
    {
        return std::make_unique<QemuMachine>(configuration,
                                             QemuOptions{.vhostVsockPresent = std::move(probe)});
    }
};

struct Fake {
    static std::unique_ptr<Machine> make(const MachineConfiguration& configuration,
                                         const VhostVsockProbe& probe)
    {
        return std::make_unique<FakeMachine>(configuration, probe);
    }
};

template <typename Kind> class MachineContract : public testing::Test {};
using Kinds = testing::Types<Qemu, Fake>;
TYPED_TEST_SUITE(MachineContract, Kinds);

TYPED_TEST(MachineContract, HasItsSocketDeviceBeforeItStartsOnlyWhenConfiguredAndOnTheHost)
{
    struct Case {
        bool configured;
        bool hostHasVhostVsock;
    };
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
        EXPECT_LT(devices[0].guestCID->value(), 0xFFFFFFFFU);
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
    EXPECT_THROW(machine->requestStop(), VirtualMachineError);
}

} // namespace
} // namespace halcyon::test
