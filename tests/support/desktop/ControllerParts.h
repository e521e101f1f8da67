#pragma once

#include "desktop/controller/VMController.h"
#include "platform/net/PathMonitor.h"
#include "platform/vm/VirtualizationHost.h"
#include "support/TemporaryDirectory.h"

namespace halcyon::test {

// A host that can run VMs, with small firmware files of its own: tests need neither QEMU nor
// the AAVMF package.
class FakeVirtualizationHost final : public platform::VirtualizationHost {
public:
    FakeVirtualizationHost();
    std::vector<std::string> missing() const override
    {
        return isSupported ? std::vector<std::string>() : missingParts;
    }
    std::filesystem::path firmwareCode() const override { return folder_ / "CODE.fd"; }
    std::filesystem::path firmwareVariables() const override { return folder_ / "VARS.fd"; }

    bool isSupported = true;
    std::vector<std::string> missingParts{"缺少 QEMU 模拟器（测试）。"};

private:
    TemporaryDirectory folder_;
};

// A network monitor that never reports: the bridge's host counter stays where it starts.
class QuietPathMonitor final : public platform::PathMonitor {
public:
    void start(UpdateHandler) override {}
    void stop() override {}
};

// Every part a controller needs, for tests: the given fakes and VMs, the real instance lock and
// free space (in the test's private user folders), no proxy, the build's deployment, a quiet
// network monitor and no guest listener (a VM with a socket device fails to start). Tests change
// the fields they care about.
VMController::Dependencies controllerParts(platform::HostInfo& host,
                                           platform::VirtualizationHost& virtualization,
                                           platform::Preferences& preferences, Dialogs& dialogs,
                                           platform::MachineFactory makeMachine);

} // namespace halcyon::test
