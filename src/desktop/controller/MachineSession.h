#pragma once

#include "desktop/bridge/NodeProvider.h"
#include "desktop/controller/VMRunner.h"
#include "platform/net/PathMonitor.h"
#include "platform/net/StreamListener.h"
#include "platform/vm/Machine.h"
#include "platform/vm/MachineConfiguration.h"

#include <functional>
#include <memory>
#include <string_view>

#include <QObject>

namespace halcyon {

class GuestBridge;

// The machine of the workspace: the VM of the current or last run (through its runner), the
// guest bridge that serves it, and the wait for it when the application quits. What the VM
// reports comes back as the runner's Events. Main thread only.
class MachineSession : public QObject {
    Q_OBJECT

public:
    struct Parts {
        // Makes the VM of each start.
        platform::MachineFactory makeMachine;
        // The guest bridge's host network monitor and its listener on the VM's socket device.
        std::function<std::unique_ptr<platform::PathMonitor>()> makePathMonitor;
        std::function<std::unique_ptr<platform::StreamListener>(const platform::SocketDevice&)>
            makeGuestListener;
    };

    // Logged when the VM runs without its socket device: nothing can then serve the guest.
    static constexpr const char* noGuestBridgeMessage =
        "本机没有 /dev/vhost-vsock（未加载内核模块 vhost_vsock），虚拟机没有 vsock 设备："
        "客户机本次拿不到出口节点。";
    // A start ends with this and the system's description when the guest bridge's listener
    // cannot be made.
    static constexpr std::string_view guestListenerFailedMessage =
        "无法为客户机提供节点服务（vsock 端口 5200 可能已被其他程序占用），虚拟机未启动：";

    // events.record also takes the guest bridge's lines.
    MachineSession(Parts parts, VMRunner::Events events, QObject* parent = nullptr);
    ~MachineSession() override;

    // The VM of the current or last run; kept after it stops so the window can show it.
    platform::Machine* machine() const { return runner_->machine(); }
    // Forgets the VM of the last run; whether there was one.
    bool drop() { return runner_->drop(); }
    // Makes the VM for configuration, its processes holding heldDescriptor open (-1: none), and
    // lets the guest bridge serve it. Throws when either fails; no VM is left then.
    void launch(platform::MachineConfiguration configuration, int heldDescriptor);
    void start() { runner_->start(); }
    // Asks the guest to power off; throws when the request cannot be made.
    void requestStop() { runner_->requestStop(); }
    void forceStop() { runner_->forceStop(); }
    // Nobody answers on the guest bridge's port once the VM it served has stopped.
    void closeGuestListener();
    // Asks the guest and waits up to graceSeconds (unless force), on the VM's own reports with
    // one deadline, then stops it hard; active tells whether the VM still counts as running.
    // done runs exactly once, on the main thread.
    void stopForQuit(bool force, double graceSeconds, const std::function<bool()>& active,
                     std::function<void()> done);

    // Supplies node configurations to the guest bridge, read afresh for every guest request.
    const NodeProvider& nodeProvider() const { return nodeProvider_; }
    void setNodeProvider(NodeProvider provider) { nodeProvider_ = std::move(provider); }
    // The vsock service for the guest, made on the first start.
    GuestBridge* bridge() const { return bridge_.get(); }

private:
    // Hands the new VM to the guest bridge; says so when the configuration has a socket device
    // (configured) but the VM got none. Throws when the listener cannot be made.
    void attachGuestBridge(platform::Machine& machine, bool configured);

    Parts parts_;
    std::function<void(const QString&)> record_;
    NodeProvider nodeProvider_;
    std::unique_ptr<GuestBridge> bridge_;
    // Declared last: destroyed first, ending the VM's callbacks before the rest goes.
    std::unique_ptr<VMRunner> runner_;
};

} // namespace halcyon
