// Starting and stopping the VM, and turning its state into what the window shows.
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "desktop/bridge/GuestBridge.h"
#include "desktop/controller/Dialogs.h"
#include "desktop/controller/MainThread.h"
#include "desktop/controller/VMController.h"
#include "platform/BundleInfo.h"
#include "platform/InstanceLock.h"
#include "platform/net/RtnetlinkPathMonitor.h"
#include "platform/net/VsockStreamListener.h"
#include "platform/vm/QemuMachine.h"

#include <chrono>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace halcyon {
namespace fs = std::filesystem;
using platform::Machine;
using platform::MachineState;

namespace {

// Receives the VM's delegate callbacks on its threads and passes them on.
class ControllerDelegate final : public platform::MachineDelegate {
public:
    ControllerDelegate(std::function<void()> guestDidStop,
                       std::function<void(std::exception_ptr)> didStopWithError)
        : guestDidStop_(std::move(guestDidStop))
        , didStopWithError_(std::move(didStopWithError))
    {}
    void guestDidStop() override { guestDidStop_(); }
    void didStopWithError(std::exception_ptr error) override { didStopWithError_(error); }

private:
    std::function<void()> guestDidStop_;
    std::function<void(std::exception_ptr)> didStopWithError_;
};

} // namespace

void VMController::dropMachine()
{
    ++run_;
    observation_.reset();
    machineDelegate_.reset();
    if (machine_) {
        machine_.reset();
        Q_EMIT machineChanged();
    }
}

void VMController::attachGuestBridge(platform::Machine& machine)
{
    if (!bridge_) {
        QPointer<VMController> self(this);
        bridge_ = std::make_unique<GuestBridge>(
            [self]() -> NodeProvider { return self ? self->nodeProvider_ : NodeProvider(); },
            [self](const QString& message) {
                if (self)
                    self->record(message);
            },
            makePathMonitor_ ? makePathMonitor_()
                             : std::make_unique<platform::RtnetlinkPathMonitor>());
    }
    // A port is bound once: the last VM's listener goes before the new one is made.
    bridge_->detach();
    const auto devices = machine.socketDevices();
    if (devices.empty())
        return;
    try {
        const platform::SocketDevice& device = devices.front();
        bridge_->attach(makeGuestListener_
                            ? makeGuestListener_(device)
                            : std::make_unique<platform::VsockStreamListener>(device.guestCID));
    } catch (...) {
        // The VM runs on without the node service; the log says why the guest gets no answers.
        record(QStringLiteral("无法在虚拟机套接字上提供节点服务：") +
               QString::fromStdString(describeError(std::current_exception())));
    }
}

void VMController::start()
{
    if (busy() || active())
        return;
    setError(std::nullopt);
    dropMachine();

    std::unique_ptr<Machine> machine;
    try {
        if (!instanceLock_)
            instanceLock_ = platform::InstanceLock::acquire(
                platform::BundleInfo::current().identifierOrDevelopment());
        if (!instanceLock_)
            throw SettingsError(anotherCopyMessage);
        if (!workspaceLock_)
            workspaceLock_ = std::make_unique<WorkspaceLock>(directory());
        const platform::MachineConfiguration configuration = makeConfiguration();
        machine = makeMachine_ ? makeMachine_(configuration)
                               : platform::qemuMachineFactory()(configuration);
    } catch (...) {
        fail(std::current_exception());
        return;
    }

    // Every callback comes back to the main thread and acts only while the controller exists
    // and still runs this VM.
    const std::uint64_t run = ++run_;
    QPointer<VMController> self(this);
    const auto current = [self, run] { return self && self->run_ == run; };
    machine_ = std::move(machine);
    machineDelegate_ = std::make_shared<ControllerDelegate>(
        [self, current] {
            onMainThread([self, current] {
                if (current())
                    self->guestDidStop();
            });
        },
        [self, current](const std::exception_ptr& error) {
            onMainThread([self, current, error] {
                if (current())
                    self->didStopWithError(error);
            });
        });
    machine_->setDelegate(machineDelegate_);
    attachGuestBridge(*machine_);
    Q_EMIT machineChanged();
    setBusy(true);
    setActive(true);
    setStatus(QStringLiteral("正在启动"));

    observation_ = machine_->observeState([self, current](MachineState state) {
        onMainThread([self, current, state] {
            if (current())
                self->update(state);
        });
    });
    machine_->start([self, current](const std::exception_ptr& error) {
        onMainThread([self, current, error] {
            if (!current())
                return;
            self->setBusy(false);
            if (error) {
                self->setActive(false);
                self->fail(error);
            }
        });
    });
    record(installer() ? QStringLiteral("挂载安装镜像并启动") : QStringLiteral("从磁盘启动"));
}

void VMController::update(MachineState state)
{
    switch (state) {
    case MachineState::stopped:
        setStatus(QStringLiteral("已停止"));
        setActive(false);
        setBusy(false);
        break;
    case MachineState::running:
        setStatus(QStringLiteral("运行中"));
        setActive(true);
        setBusy(false);
        break;
    case MachineState::error:
        setStatus(QStringLiteral("虚拟机错误"));
        setActive(false);
        setBusy(false);
        break;
    case MachineState::starting:
        setStatus(QStringLiteral("正在启动"));
        break;
    case MachineState::stopping:
        setStatus(QStringLiteral("正在关机"));
        break;
    case MachineState::paused:
    case MachineState::pausing:
    case MachineState::resuming:
    case MachineState::saving:
    case MachineState::restoring:
        setStatus(QStringLiteral("状态变更中"));
        break;
    }
}

void VMController::shutdown()
{
    if (!machine_ || !machine_->canRequestStop())
        return;
    try {
        machine_->requestStop();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    record(QStringLiteral("已发送正常关机请求，请等待客户机退出。"));
}

void VMController::forceStop()
{
    if (!machine_ || !machine_->canStop() || busy())
        return;
    setBusy(true);
    QPointer<VMController> self(this);
    const std::uint64_t run = run_;
    machine_->stop([self, run](const std::exception_ptr& error) {
        onMainThread([self, run, error] {
            if (!self || self->run_ != run)
                return;
            self->setBusy(false);
            if (error)
                self->fail(error);
        });
    });
}

void VMController::guestDidStop()
{
    setStatus(QStringLiteral("已停止"));
    setActive(false);
    setBusy(false);
    record(QStringLiteral("客户机已关机"));
}

void VMController::didStopWithError(const std::exception_ptr& error)
{
    setStatus(QStringLiteral("虚拟机错误"));
    setActive(false);
    setBusy(false);
    fail(error);
}

void VMController::chooseInstaller()
{
    const auto chosen =
        dialogs().open({.title = QStringLiteral("选择 ARM64 / aarch64 Linux 安装 ISO"),
                        .message = {},
                        .prompt = {},
                        .files = true,
                        .folders = false,
                        .canCreateFolders = false});
    if (!chosen)
        return;
    if (QString::fromStdString(chosen->extension().string()).toLower() != QStringLiteral(".iso")) {
        setError(QStringLiteral("请选择 ISO 安装镜像。"));
        return;
    }
    setInstaller(*chosen);
}

void VMController::chooseSharedFolder()
{
    if (busy() || active())
        return;
    const auto chosen =
        dialogs().open({.title = QStringLiteral("选择要与虚拟机共享的文件夹"),
                        .message = QStringLiteral(
                            "虚拟机里在主目录的「Mac共享」打开。文件直接传给虚拟机，不经过网络。"),
                        .prompt = QStringLiteral("共享"),
                        .files = false,
                        .folders = true,
                        .canCreateFolders = true});
    if (!chosen)
        return;
    if (chosen->string() == "/") {
        setError(QStringLiteral("不能共享整个磁盘，请选一个文件夹。"));
        return;
    }
    VMSettings changed = settings();
    changed.sharedFolder = chosen->string();
    setSettings(changed);
    saveSettings(QStringLiteral("已设置共享文件夹：") + QString::fromStdString(chosen->string()));
}

void VMController::stopForQuit(bool force, double graceSeconds, std::function<void()> done)
{
    // Every path ends here; whichever comes first calls done, the others find it finished.
    auto finished = std::make_shared<bool>(false);
    const std::function<void()> complete = [finished, done = std::move(done)] {
        if (*finished)
            return;
        *finished = true;
        done();
    };

    if (!machine_ || !active()) {
        complete();
        return;
    }
    if (force || !machine_->canRequestStop()) {
        hardStopForQuit(complete);
        return;
    }
    try {
        machine_->requestStop();
    } catch (...) {
        hardStopForQuit(complete); // a failed request never holds up quitting
        return;
    }
    record(QStringLiteral("退出前请求客户机关机"));

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(graceSeconds));
    QPointer<VMController> self(this);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [self, finished, complete, deadline, weakPoll = std::weak_ptr(poll)] {
        if (*finished)
            return;
        if (!self) {
            complete();
            return;
        }
        const Machine* machine = self->machine();
        const MachineState state = machine ? machine->state() : MachineState::stopped;
        if (!self->active() || state == MachineState::stopped || state == MachineState::error) {
            complete();
            return;
        }
        if (std::chrono::steady_clock::now() < deadline) {
            if (auto next = weakPoll.lock())
                QTimer::singleShot(500, QCoreApplication::instance(), [next] { (*next)(); });
            return;
        }
        self->hardStopForQuit(complete);
    };
    QTimer::singleShot(500, QCoreApplication::instance(), [poll] { (*poll)(); });
}

void VMController::hardStopForQuit(const std::function<void()>& complete)
{
    if (!machine_ || !active()) {
        complete();
        return;
    }
    record(QStringLiteral("强制停止虚拟机以便退出"));
    if (!machine_->canStop()) {
        complete();
        return;
    }
    // A failed stop is ignored: quitting goes ahead either way.
    machine_->stop([complete](const std::exception_ptr&) { onMainThread(complete); });
}

} // namespace halcyon
