#pragma once

#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceLock.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

namespace halcyon {

namespace platform {
class HostInfo;
class Preferences;
} // namespace platform

class Dialogs;

// The central object of the application: one instance runs the one workspace VM. It owns the
// workspace directory and its lock, the current settings and the event log, and publishes what
// the window shows through change signals. Main thread only.
class VMController : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        platform::HostInfo& host;
        platform::Preferences& preferences;
        Dialogs& dialogs;
    };

    // Chooses the workspace directory (storageDirectory, else the remembered one, else the
    // default location), creates it when allowed and loads its settings.
    VMController(std::optional<std::filesystem::path> storageDirectory, Dependencies dependencies,
                 QObject* parent = nullptr);
    ~VMController() override;

    const VMSettings& settings() const { return settings_; }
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

    platform::HostInfo& host_;
    platform::Preferences& preferences_;
    Dialogs& dialogs_;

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
};

} // namespace halcyon
