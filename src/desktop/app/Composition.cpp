/*
 * Builds the concrete platform objects and hands them on as factories, functions and shared
 * pointers. The environment feeds two of them in different ways: deployment reads single variables
 * at once, while qemuInstallation takes a full copy that later lookups use. controllerParts then
 * bundles the QEMU source, the proxy lookup and the deployment with the Linux factories into what
 * a VMController is constructed from. connectServiceSession comes last, as it needs both the
 * session and the controller to exist.
 */
#include "desktop/app/Composition.h"

#include "core/common/FileSystem.h"
#include "platform/BundleInfo.h"
#include "platform/Preferences.h"
#include "platform/ProxyResolver.h"
#include "platform/UserPaths.h"
#include "platform/linux/InstanceLock.h"
#include "platform/linux/LinuxProxyResolver.h"
#include "platform/linux/net/DesktopTokenStore.h"
#include "platform/linux/net/RtnetlinkPathMonitor.h"
#include "platform/linux/net/VsockStreamListener.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vmruntime/KeeperWait.h"

#include <cstdlib>
#include <map>
#include <string_view>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): the whole environment

namespace halcyon::Composition {

// A variable that is set but empty comes back as an empty string, not as nothing; the lookup in
// qemuInstallation treats that case as unset.
std::optional<std::string> environmentVariable(std::string_view name)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read at the entry, before any thread
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return value;
}

Deployment deployment(const platform::Preferences& preferences)
{
    Deployment deployment = Deployment::withOverrides(environmentVariable);
    // Assigned after the overrides, so the stored preference replaces whatever channel they left,
    // even when no preference is stored.
    deployment.channel =
        preferences.string(platform::Preferences::updateChannelKey).value_or(std::string());
    return deployment;
}

std::shared_ptr<const platform::QemuInstallationSource> qemuInstallation()
{
    // A copy: the source looks again later, on workers, and only the entry reads the
    // environment itself.
    std::map<std::string, std::string, std::less<>> copy;
    // The array ends with a null pointer; there is no count to go by.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // Splits at the first '=', so "A=b=c" becomes the name A with the value "b=c". An entry
        // without '=' is skipped, and of two entries with the same name emplace keeps the first.
        const auto equals = variable.find('=');
        if (equals != std::string_view::npos)
            copy.emplace(variable.substr(0, equals), variable.substr(equals + 1));
    }
    // The function owns the map, so it stays usable after this call returns and never looks at
    // environ again.
    return std::make_shared<const platform::QemuInstallationSource>(
        [copy = std::move(copy)](std::string_view name) -> std::optional<std::string> {
            const auto found = copy.find(name);
            if (found == copy.end() || found->second.empty())
                return std::nullopt;
            return found->second;
        });
}

ProxyLookup systemProxy()
{
    return platform::proxyLookup(std::make_shared<platform::LinuxProxyResolver>());
}

VMController::Dependencies
controllerParts(platform::HostInfo& host, platform::VirtualizationHost& virtualization,
                std::shared_ptr<const platform::QemuInstallationSource> qemu,
                platform::Preferences& preferences, Dialogs& dialogs, const Deployment& deployment,
                ProxyLookup systemProxy)
{
    // Designated initializers must follow the order in which Dependencies declares its members; a
    // new part goes in at its declared place.
    return {
        .host = host,
        .virtualization = virtualization,
        .preferences = preferences,
        .dialogs = dialogs,
        .makeMachine = platform::qemuMachineFactory(std::move(qemu)),
        .acquireInstanceLock = [locks = std::make_shared<platform::InstanceLockRegistry>(
                                    platform::runtimeDirectory())]() -> std::shared_ptr<void> {
            // The registry is made once, when the parts are assembled, and copies of this function
            // share it; the bundle identifier is looked up at each call.
            return locks->acquire(platform::currentBundle().identifierOrDevelopment());
        },
        .freeSpace = [](const std::filesystem::path& path) { return availableSpace(path); },
        .systemProxy = std::move(systemProxy),
        .deployment = deployment,
        .templateImport = {},
        .makePathMonitor = []() -> std::unique_ptr<platform::PathMonitor> {
            return std::make_unique<platform::RtnetlinkPathMonitor>();
        },
        .makeGuestListener =
            [](const platform::SocketDevice& device) -> std::unique_ptr<platform::StreamListener> {
            return std::make_unique<platform::VsockStreamListener>(device.guestCID);
        },
        .waitForLastRun = platform::KeeperWait::waitWhileHolding,
        .defaultDirectory = platform::applicationSupportDirectory() / "KeldaHalcyon" / "default",
    };
}

ServiceSession::TokenLoader tokenLoader()
{
    std::shared_ptr<platform::TokenStore> store = platform::makeTokenStore();
    // Captured by value, so the store lives as long as the last copy of the loader.
    return [store] { return store->load(); };
}

void connectServiceSession(ServiceSession& session, VMController& controller)
{
    controller.setNodeProvider(session.nodeProvider());
    // The controller is also the connection's context object: Qt drops the connection when it is
    // destroyed, so the captured reference is not used after that. Lines emitted before this call
    // are not recorded.
    QObject::connect(&session, &ServiceSession::logMessage, &controller,
                     [&controller](const QString& line) { controller.record(line); });
}

} // namespace halcyon::Composition
