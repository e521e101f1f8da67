#include "support/desktop/ControllerParts.h"

#include "core/common/FileSystem.h"
#include "platform/UserPaths.h"
#include "platform/linux/InstanceLock.h"
#include "platform/linux/vmruntime/KeeperWait.h"

#include <stdexcept>

namespace halcyon::test {

FakeVirtualizationHost::FakeVirtualizationHost()
{
    // Both files are 4096 bytes, one filled with 0x01 and the other with zero bytes, so a test can
    // tell a copy of one from a copy of the other.
    writeText(firmwareCode(), std::string(4096, '\x01'));
    writeText(firmwareVariables(), std::string(4096, '\0'));
}

VMController::Dependencies controllerParts(platform::HostInfo& host,
                                           platform::VirtualizationHost& virtualization,
                                           platform::Preferences& preferences, Dialogs& dialogs,
                                           platform::MachineFactory makeMachine)
{
    return {
        .host = host,
        .virtualization = virtualization,
        .preferences = preferences,
        .dialogs = dialogs,
        .makeMachine = std::move(makeMachine),
        .acquireInstanceLock = []() -> std::shared_ptr<void> {
            // The test process's controllers are one application's: one registry for them all.
            static platform::InstanceLockRegistry locks(platform::runtimeDirectory());
            // The registry is built on the first call of this function, not when the parts are
            // assembled. The runtime directory is read once at that moment, so a test that
            // redirects its user folders must do so before any controller takes the lock.
            return locks.acquire("com.kelda.halcyon.test");
        },
        .freeSpace = [](const std::filesystem::path& path) { return availableSpace(path); },
        .systemProxy = noProxy(),
        .deployment = Deployment::defaults(),
        .templateImport = {},
        .makePathMonitor = []() -> std::unique_ptr<platform::PathMonitor> {
            return std::make_unique<QuietPathMonitor>();
        },
        .makeGuestListener =
            [](const platform::SocketDevice&) -> std::unique_ptr<platform::StreamListener> {
            throw std::runtime_error("no guest listener in this test");
        },
        .waitForLastRun = platform::KeeperWait::waitWhileHolding,
        .defaultDirectory = platform::applicationSupportDirectory() / "KeldaHalcyon" / "default",
    };
}

} // namespace halcyon::test
