#pragma once

#include "core/http/ProxyLookup.h"
#include "core/template/TemplateImporter.h"
#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceLock.h"
#include "desktop/bridge/NodeProvider.h"
#include "platform/net/PathMonitor.h"
#include "platform/net/StreamListener.h"
#include "platform/vm/Machine.h"
#include "platform/vm/MachineConfiguration.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QObject>
#include <QString>

namespace halcyon {

namespace platform {
class HostInfo;
class InstanceLock;
class Preferences;
} // namespace platform

class Dialogs;
class GuestBridge;

// The central object of the application: one instance runs the one workspace VM. It owns the
// workspace directory and its lock, the current settings, the VM and the event log, and
// publishes what the window shows through change signals. Main thread only; the VM's callbacks
// come back to the main thread and find the controller gone or the VM replaced harmlessly.
class VMController : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        platform::HostInfo& host;
        platform::Preferences& preferences;
        Dialogs& dialogs;
        // Makes the VM of each start; QEMU when empty.
        platform::MachineFactory makeMachine = {};
        // Free bytes on the volume of a path; the file system's figure when empty.
        std::function<std::uintmax_t(const std::filesystem::path&)> freeSpace = {};
        // The host's proxy settings for template downloads; direct connections when empty.
        ProxyLookup systemProxy = {};
        // Size bounds and free-space query of template imports; the real ones by default.
        TemplateImporter::Options templateImport = {};
        // The guest bridge's host network monitor (rtnetlink when empty) and its listener on
        // the VM's socket device (vsock for the guest CID when empty).
        std::function<std::unique_ptr<platform::PathMonitor>()> makePathMonitor = {};
        std::function<std::unique_ptr<platform::StreamListener>(const platform::SocketDevice&)>
            makeGuestListener = {};
    };

    static constexpr const char* anotherCopyMessage =
        "检测到另一份岚桥澄明AI 正在打开。请先关闭旧窗口对应的应用，再启动，以免争用虚拟磁盘。";

    // Chooses the workspace directory (storageDirectory, else the remembered one, else the
    // default location), creates it when allowed and loads its settings.
    VMController(std::optional<std::filesystem::path> storageDirectory, Dependencies dependencies,
                 QObject* parent = nullptr);
    ~VMController() override;

    const VMSettings& settings() const { return settings_; }
    // The VM of the current or last run; kept after it stops so the window can show it.
    platform::Machine* machine() const { return machine_.get(); }
    void setSettings(const VMSettings& settings);
    const QString& status() const { return status_; }
    const std::optional<QString>& error() const { return error_; }
    bool busy() const { return busy_; }
    bool active() const { return active_; }
    const std::optional<std::filesystem::path>& installer() const { return installer_; }
    void setInstaller(std::optional<std::filesystem::path> installer);
    const QString& log() const { return log_; }
    std::optional<double> downloadProgress() const { return downloadProgress_; }
    const std::filesystem::path& directory() const { return directory_; }
    bool holdsWorkspaceLock() const { return workspaceLock_ != nullptr; }

    // Whether the workspace already has its disk image.
    bool diskExists() const;
    // The complete, validated VM configuration of the workspace; creates the disk on the first
    // installation and the identity files once, and saves the settings. Throws on failure.
    platform::MachineConfiguration makeConfiguration();

    // Starts the VM (no-op while busy or active); the outcome shows in status, error and log.
    void start();
    // Asks the guest to power off.
    void shutdown();
    // Stops the VM at once (the power cord).
    void forceStop();
    // Lets the user pick the installer ISO for the next start.
    void chooseInstaller();
    // Lets the user pick the folder shared with the guest, and saves it.
    void chooseSharedFolder();
    // Stops the VM before the application quits: asks the guest and waits up to graceSeconds
    // (unless force), then stops it hard. done runs exactly once, on the main thread.
    void stopForQuit(bool force, double graceSeconds, std::function<void()> done);

    // The VM's state, as the observation reports it.
    void update(platform::MachineState state);
    // The VM's delegate callbacks, on the main thread.
    void guestDidStop();
    void didStopWithError(const std::exception_ptr& error);

    // Downloads the current template into a new workspace the user names, then adopts it.
    void downloadTemplate();
    // Imports a template folder the user picks into a new workspace, then adopts it.
    void importTemplate();
    // Whether a template download runs; only a download can be paused.
    bool downloadRunning() const { return downloadStop_.has_value(); }
    // Pauses the running download; downloading to the same place again continues it.
    void cancelDownload();

    // Supplies node configurations to the guest bridge; installed by the main window.
    const NodeProvider& nodeProvider() const { return nodeProvider_; }
    void setNodeProvider(NodeProvider provider) { nodeProvider_ = std::move(provider); }
    // The vsock service for the guest, made on the first start.
    GuestBridge* bridge() const { return bridge_.get(); }

    // Lets the user open another existing workspace directory.
    void openWorkspace();
    // Writes "settings.json" atomically; logs message on success.
    void saveSettings(const std::optional<QString>& message = std::nullopt);
    // Appends "HH:mm:ss  message\n" to the log.
    void record(const QString& message);

    static constexpr const char* settingsFileName = "settings.json";
    static constexpr const char* diskFileName = "disk.raw";

Q_SIGNALS:
    void settingsChanged();
    void machineChanged();
    void statusChanged();
    void errorChanged();
    void busyChanged();
    void activeChanged();
    void installerChanged();
    void logChanged();
    void downloadProgressChanged();
    void directoryChanged();

protected:
    void setStatus(const QString& status);
    void setError(std::optional<QString> error);
    void setBusy(bool busy);
    void setActive(bool active);
    void setDownloadProgress(std::optional<double> progress);
    void setDirectory(std::filesystem::path directory);
    // Sets error to the failure's description and logs it.
    void fail(const std::exception_ptr& failure);
    void fail(const QString& description);

    platform::HostInfo& host() const { return host_; }
    platform::Preferences& preferences() const { return preferences_; }
    Dialogs& dialogs() const { return dialogs_; }

private:
    void loadWorkspace(bool remembered);
    // Drops the VM of the last run and its state observation.
    void dropMachine();
    // Hands the new VM to the guest bridge, which serves the guest on its socket device.
    void attachGuestBridge(platform::Machine& machine);
    void hardStopForQuit(const std::function<void()>& complete);
    void checkInstaller(const std::filesystem::path& installer) const;
    void createDisk();
    void handleDownloadProgress(std::int64_t done, std::int64_t total);
    // Makes the new workspace at directory current, with this host's processors and memory.
    void adoptImported(const std::filesystem::path& directory);
    void importFailed(const std::exception_ptr& error);

    platform::HostInfo& host_;
    platform::Preferences& preferences_;
    Dialogs& dialogs_;
    platform::MachineFactory makeMachine_;
    std::function<std::uintmax_t(const std::filesystem::path&)> freeSpace_;
    ProxyLookup systemProxy_;
    TemplateImporter::Options templateImport_;
    std::optional<std::stop_source> downloadStop_;
    std::function<std::unique_ptr<platform::PathMonitor>()> makePathMonitor_;
    std::function<std::unique_ptr<platform::StreamListener>(const platform::SocketDevice&)>
        makeGuestListener_;
    NodeProvider nodeProvider_;
    std::unique_ptr<GuestBridge> bridge_;

    VMSettings settings_{2, 4, 40};
    QString status_;
    std::optional<QString> error_;
    bool busy_ = false;
    bool active_ = false;
    std::optional<std::filesystem::path> installer_;
    QString log_;
    std::optional<double> downloadProgress_;
    std::filesystem::path directory_;
    std::unique_ptr<WorkspaceLock> workspaceLock_;
    std::shared_ptr<platform::InstanceLock> instanceLock_;
    std::shared_ptr<platform::MachineDelegate> machineDelegate_;
    // Counts the VMs made; a callback of an earlier one finds the count moved on.
    std::uint64_t run_ = 0;
    std::unique_ptr<platform::StateObservation> observation_;
    // Declared last: destroyed first, ending its callbacks before the rest goes.
    std::unique_ptr<platform::Machine> machine_;
};

} // namespace halcyon
