#pragma once

#include "core/common/Deployment.h"
#include "core/http/ProxyLookup.h"
#include "desktop/bridge/ServiceSession.h"
#include "desktop/controller/VMController.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

class Dialogs;

namespace platform {
class HostInfo;
class Preferences;
class VirtualizationHost;
class QemuInstallationSource;
} // namespace platform

// Where the real parts are chosen: the one place outside tests that names the Linux
// implementations the rest of the application sees only through their interfaces.
namespace Composition {

// The build's deployment defaults with this process's environment overrides, validated, and
// the update channel the preferences hold. Throws SettingsError naming a bad variable.
Deployment deployment(const platform::Preferences& preferences);

// One variable of this process's environment; nothing when it is unset. Only the entry reads the
// environment.
std::optional<std::string> environmentVariable(std::string_view name);

// The QEMU installation this process's environment names (a copy of it taken now): found now,
// and looked up again at each start while it is incomplete, so that a QEMU or firmware package
// installed while the application runs is seen without a restart.
std::shared_ptr<const platform::QemuInstallationSource> qemuInstallation();

// The host's proxy settings (libproxy), as the core's HTTP clients take them.
ProxyLookup systemProxy();

// The controller's real parts: QEMU VMs of that installation, the per-user instance lock, the
// volume's free space, rtnetlink and vsock for the guest bridge, the default workspace under the
// user's data folder.
VMController::Dependencies
controllerParts(platform::HostInfo& host, platform::VirtualizationHost& virtualization,
                std::shared_ptr<const platform::QemuInstallationSource> qemu,
                platform::Preferences& preferences, Dialogs& dialogs, const Deployment& deployment,
                ProxyLookup systemProxy);

// Where the service session reads its token: the private file in the user's config folder, else
// the keyring when one answers and can give it (platform::makeTokenStore), made here once; asked
// at each read, on the session's worker (a keyring may come up or be unlocked after the
// application). A locked keyring is never unlocked through a prompt here.
ServiceSession::TokenLoader tokenLoader();

// Lets the controller's guest bridge ask the session for nodes, and puts the session's lines
// in the controller's log.
void connectServiceSession(ServiceSession& session, VMController& controller);

} // namespace Composition
} // namespace halcyon
