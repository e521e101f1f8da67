#pragma once

#include "core/common/Deployment.h"
#include "core/http/ProxyLookup.h"
#include "core/template/TemplateImporter.h"
#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceState.h"
#include "desktop/bridge/NodeProvider.h"
#include "desktop/controller/EventLog.h"
#include "desktop/controller/MachineSession.h"
#include "desktop/controller/TemplateFlow.h"
#include "desktop/controller/VMRunner.h"
#include "desktop/controller/WorkspaceSession.h"
#include "desktop/controller/WorkspaceStore.h"
#include "desktop/controller/WorkspaceViewModel.h"
#include "platform/net/PathMonitor.h"
#include "platform/net/StreamListener.h"
#include "platform/vm/Machine.h"
#include "platform/vm/MachineConfiguration.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include <QObject>
#include <QString>

namespace halcyon {

namespace platform {
class HostInfo;
class Preferences;
class VirtualizationHost;
} // namespace platform

class Dialogs;
class GuestBridge;
struct ConfigurationRequest;
struct PreparedConfiguration;

// The central object of the application: the window's view-model of the one workspace VM
// (settings, VM, status, error, busy, active, installer, log, download progress, directory, with
// their change signals). It keeps the state the window sees and moves it on by events, one
// transition at a time; the work is done by the workspace session (directory, lock, settings,
// switching to another workspace), the machine session (the VM, the guest bridge, the quit
// wait) and the template flow. Main thread only; work that blocks runs on workers and comes
// back to the main thread.
class VMController : public WorkspaceViewModel, private TemplateFlow::Target {
    Q_OBJECT

public:
    // Every real part the controller uses, chosen at the entry. None has a default: the
    // constructor refuses an empty one.
    struct Dependencies {
        platform::HostInfo& host;
        platform::VirtualizationHost& virtualization;
        platform::Preferences& preferences;
        Dialogs& dialogs;
        // Makes the VM of each start.
        platform::MachineFactory makeMachine;
        // This process's hold on the per-user instance lock; nothing when another copy holds it.
        std::function<std::shared_ptr<void>()> acquireInstanceLock;
        // Free bytes on the volume of a path.
        std::function<std::uintmax_t(const std::filesystem::path&)> freeSpace;
        // The host's proxy settings for template downloads.
        ProxyLookup systemProxy;
        // The template feed's base URL and key.
        Deployment deployment;
        // Size bounds and free-space query of template imports.
        TemplateImporter::Options templateImport;
        // The guest bridge's host network monitor and its listener on the VM's socket device.
        std::function<std::unique_ptr<platform::PathMonitor>()> makePathMonitor;
        std::function<std::unique_ptr<platform::StreamListener>(const platform::SocketDevice&)>
            makeGuestListener;
        // Blocks, on a worker, while the VM keeper of an earlier run holds the lock file (its
        // guest still shutting down), at most longest or until stop; calls found first when one
        // does. Whether one did.
        std::function<bool(const std::filesystem::path& lockFile, std::chrono::milliseconds longest,
                           const std::function<void()>& found, const std::stop_token& stop)>
            waitForLastRun;
        // Where the first workspace goes when none is given or remembered.
        std::filesystem::path defaultDirectory;
    };

    static constexpr const char* anotherCopyMessage =
        "检测到另一份岚桥澄明AI 正在打开。请先关闭旧窗口对应的应用，再启动，以免争用虚拟磁盘。";
    static constexpr std::string_view guestListenerFailedMessage =
        MachineSession::guestListenerFailedMessage;

    // Chooses the workspace directory (storageDirectory, else the remembered one, else the
    // default location), creates it when allowed and loads its settings.
    VMController(const std::optional<std::filesystem::path>& storageDirectory,
                 Dependencies dependencies, QObject* parent = nullptr);
    ~VMController() override;

    const VMSettings& settings() const override { return workspace_.settings(); }
    // The VM of the current or last run; kept after it stops so the window can show it.
    platform::Machine* machine() const override { return machines_.machine(); }
    void setSettings(const VMSettings& settings) override;
    // What the window shows of the workspace; the getters below read parts of it.
    const WorkspaceState& state() const override { return state_; }
    const QString& status() const override { return status_; }
    const std::optional<QString>& error() const override { return error_; }
    bool busy() const override { return state_.busy; }
    bool active() const override { return state_.active; }
    const std::optional<std::filesystem::path>& installer() const override { return installer_; }
    void setInstaller(std::optional<std::filesystem::path> installer) override;
    // The last EventLog::maximumLines lines; logAppended announces each new one.
    const QString& log() const override { return log_.text(); }
    std::optional<double> downloadProgress() const override { return state_.downloadProgress; }
    // Fraction 0…1 of the disk a downloaded template's import has written; none otherwise.
    std::optional<double> importProgress() const override { return state_.importProgress; }
    const std::filesystem::path& directory() const override { return workspace_.directory(); }
    bool holdsWorkspaceLock() const { return workspace_.holdsLock(); }
    // A start is building the VM configuration (busy is set meanwhile).
    bool preparingStart() const { return state_.preparingStart; }

    // Whether the workspace already has its disk image.
    bool diskExists() const override;
    // The complete, validated VM configuration of the workspace; creates the disk on the first
    // installation and the identity files once, and saves the settings. Throws on failure.
    // Blocks for the file work: start() does the same on a worker.
    platform::MachineConfiguration makeConfiguration();

    // Starts the VM (no-op while busy or active); the outcome shows in status, error and log.
    void start() override;
    // Asks the guest to power off.
    void shutdown() override;
    // Stops the VM at once (the power cord).
    void forceStop() override;
    // Lets the user pick the installer ISO for the next start.
    void chooseInstaller() override;
    // Lets the user pick the folder shared with the guest, and saves it.
    void chooseSharedFolder() override;
    // Stops the VM before the application quits: asks the guest and waits up to graceSeconds
    // (unless force), then stops it hard. done runs exactly once, on the main thread.
    void stopForQuit(bool force, double graceSeconds, std::function<void()> done);

    // Downloads the current template into a new workspace the user names, then adopts it.
    void downloadTemplate() override { templates_->downloadTemplate(); }
    // Imports a template folder the user picks into a new workspace, then adopts it.
    void importTemplate() override { templates_->importTemplate(); }
    // Whether a template download runs; only a download can be paused.
    bool downloadRunning() const { return templates_->downloadRunning(); }
    // Pauses the running download; downloading to the same place again continues it.
    void cancelDownload() override { templates_->cancelDownload(); }
    bool importRunning() const { return templates_->importRunning(); }
    // Cancels the running import, leaving nothing of it behind.
    void cancelImport() override { templates_->cancelImport(); }

    // Supplies node configurations to the guest bridge; installed at the entry.
    void setNodeProvider(NodeProvider provider) { machines_.setNodeProvider(std::move(provider)); }
    // The vsock service for the guest, made on the first start.
    GuestBridge* bridge() const { return machines_.bridge(); }

    // Lets the user open another existing workspace directory; it becomes current once it has
    // been checked and locked on the workspace's writer, and the old one stays if it fails.
    void openWorkspace() override;
    // Writes "settings.json" atomically on a worker; logs message once it is written.
    void saveSettings(const std::optional<QString>& message = std::nullopt) override;
    // Appends "HH:mm:ss  message\n" to the log.
    void record(const QString& message);

    static constexpr const char* diskFileName = WorkspaceStore::diskFileName;

private:
    // How long a start waits for the last run's keeper: its grace for the guest (20 s), then
    // its hard stop.
    static constexpr std::chrono::seconds lastRunWait{30};
    // Moves the state on by event and carries out what the transition asks for. An event raised
    // meanwhile (by an effect, or by a slot of a change signal) waits until this transition is
    // done: transitions never nest.
    void apply(const WorkspaceEvent& event);
    void applyPending();
    void report(const WorkspaceEvent& event) override { apply(event); }
    // Makes next the state and announces each part that changed.
    void publish(WorkspaceState next);
    void carryOut(const WorkspaceEffect& effect);
    // Sets error to the failure's description and logs it.
    void fail(const std::exception_ptr& failure);
    // Nothing holds the workspace and it is not being switched: a command may begin.
    bool idle() const override { return state_.idle() && !workspace_.switching(); }
    // Drops the last VM, takes the locks and builds the configuration on the workspace's writer.
    // A workspace lock that is taken waits once for the last run's keeper (afterLastRun then).
    void beginStart(bool afterLastRun = false);
    // Takes the instance and workspace locks; whether the start goes on.
    bool takeStartLocks(bool afterLastRun);
    // Builds the configuration on the workspace's writer, then launches.
    void prepareStart();
    // The workspace lock is taken: waits for the last run's keeper if it is the one holding it,
    // then starts again; fails with lockFailure if it is not.
    void waitForLastRun(std::string lockFailure);
    static Dependencies checked(Dependencies dependencies);
    ConfigurationRequest configurationRequest() const;
    // Finishes start() with the configuration built on the worker.
    void launch(const PreparedConfiguration& prepared);
    // Drops the VM of the last run and its state observation.
    void dropMachine();
    // Another workspace is current (opened, or adopted after template work): what the window
    // shows follows it; event says which.
    void workspaceSwitched(const std::filesystem::path& before, const VMSettings& settingsBefore,
                           const WorkspaceEvent& event);
    void adoptImported(const std::filesystem::path& directory,
                       std::function<void(const std::exception_ptr&)> settled) override;
    void templateWorkBegins(const std::filesystem::path& destination) override
    {
        workspace_.templateWorkBegins(destination);
    }
    void templateWorkEnds(const std::filesystem::path& destination) override
    {
        workspace_.templateWorkEnds(destination);
    }
    VMRunner::Events machineEvents();

    Dependencies parts_;
    std::shared_ptr<void> instanceLock_;
    // Ends a wait for the last run's keeper when the controller goes.
    std::stop_source lastRunWait_;
    bool waitingForLastRun_ = false;

    WorkspaceState state_;
    // Events raised while a transition runs, applied after it in their order.
    std::deque<WorkspaceEvent> pending_;
    bool applying_ = false;
    // The state's texts, as the window reads them.
    QString status_;
    std::optional<QString> error_;
    std::optional<std::filesystem::path> installer_;
    EventLog log_;

    WorkspaceSession workspace_;
    std::unique_ptr<TemplateFlow> templates_;
    // Declared last: destroyed first, ending the VM's callbacks before the rest goes.
    MachineSession machines_;
};

} // namespace halcyon
