#include "desktop/app/Composition.h"

#include "core/common/FileSystem.h"
#include "platform/BundleInfo.h"
#include "platform/InstanceLock.h"
#include "platform/Preferences.h"
#include "platform/ProxyResolver.h"
#include "platform/UserPaths.h"
#include "platform/net/RtnetlinkPathMonitor.h"
#include "platform/net/VsockStreamListener.h"
#include "platform/vm/QemuMachine.h"

#include <chrono>
#include <cstdlib>

namespace halcyon::Composition {

Deployment deployment(const platform::Preferences& preferences)
{
    Deployment deployment =
        Deployment::withOverrides([](std::string_view name) -> std::optional<std::string> {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): read once at the entry, before any thread
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr)
                return std::nullopt;
            return value;
        });
    deployment.channel =
        preferences.string(platform::Preferences::updateChannelKey).value_or(std::string());
    return deployment;
}

ProxyLookup systemProxy()
{
    return platform::proxyLookup(std::make_shared<platform::LinuxProxyResolver>());
}

VMController::Dependencies controllerParts(platform::HostInfo& host,
                                           platform::VirtualizationHost& virtualization,
                                           platform::Preferences& preferences, Dialogs& dialogs,
                                           const Deployment& deployment, ProxyLookup systemProxy)
{
    return {
        .host = host,
        .virtualization = virtualization,
        .preferences = preferences,
        .dialogs = dialogs,
        .makeMachine = platform::qemuMachineFactory(),
        .acquireInstanceLock = []() -> std::shared_ptr<void> {
            return platform::InstanceLock::acquire(
                platform::currentBundle().identifierOrDevelopment());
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
        .defaultDirectory = platform::applicationSupportDirectory() / "KeldaHalcyon" / "default",
        .quitPollInterval = std::chrono::milliseconds(500),
    };
}

} // namespace halcyon::Composition
