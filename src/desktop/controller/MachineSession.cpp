#include "desktop/controller/MachineSession.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "desktop/bridge/GuestBridge.h"

#include <QPointer>

namespace halcyon {

MachineSession::MachineSession(Parts parts, VMRunner::Events events, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , record_(events.record)
    , runner_(std::make_unique<VMRunner>(parts_.makeMachine, std::move(events)))
{}

// The VM goes first (runner_ is declared last) so that none of its callbacks finds the bridge
// half gone.
MachineSession::~MachineSession() = default;

void MachineSession::launch(platform::MachineConfiguration configuration, int heldDescriptor)
{
    // The VM's processes keep the workspace locked until the emulator has ended, also when this
    // process ends first.
    if (heldDescriptor >= 0)
        configuration.heldDescriptors.push_back(heldDescriptor);
    runner_->make(configuration);
    // The guest's node service is part of the start: without its port the guest would ask
    // whoever holds it, so no VM runs without it.
    try {
        attachGuestBridge(*runner_->machine(), !configuration.socketDevices.empty());
    } catch (...) {
        runner_->drop();
        throw SettingsError(std::string(guestListenerFailedMessage) +
                            describeError(std::current_exception()));
    }
}

void MachineSession::attachGuestBridge(platform::Machine& machine, bool configured)
{
    if (!bridge_) {
        const QPointer<MachineSession> self(this);
        bridge_ = std::make_unique<GuestBridge>(
            [self]() -> NodeProvider { return self ? self->nodeProvider_ : NodeProvider(); },
            [self](const QString& message) {
                if (self)
                    self->record_(message);
            },
            parts_.makePathMonitor());
    }
    // A port is bound once: the last VM's listener goes before the new one is made.
    bridge_->detach();
    const auto devices = machine.socketDevices();
    if (!devices.empty())
        bridge_->attach(parts_.makeGuestListener(devices.front()));
    else if (configured)
        record_(QString::fromUtf8(noGuestBridgeMessage));
}

void MachineSession::closeGuestListener()
{
    if (bridge_)
        bridge_->detach();
}

void MachineSession::stopForQuit(bool force, double graceSeconds,
                                 const std::function<bool()>& active, std::function<void()> done)
{
    runner_->stopForQuit(force, graceSeconds, active, std::move(done));
}

} // namespace halcyon
