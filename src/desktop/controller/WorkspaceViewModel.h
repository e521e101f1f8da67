#pragma once

#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceState.h"

#include <filesystem>
#include <optional>

#include <QObject>
#include <QString>

namespace halcyon {

namespace platform {
class Machine;
}

// What the window sees of the workspace: the state it shows and the commands its controls
// call. Each getter has a change signal, sent whenever the getter's value changes (and only
// then, unless said otherwise). A command the state does not allow (a start while busy) does
// nothing; outcomes show in the state, never as a return value. Main thread only.
class WorkspaceViewModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const VMSettings& settings() const = 0;
    // The VM of the current or last run; kept after it stops. The window shows its screen
    // only while active.
    virtual platform::Machine* machine() const = 0;
    // The workspace's state as one value; status() to importProgress() read parts of it, each
    // with its own signal.
    virtual const WorkspaceState& state() const = 0;
    virtual const QString& status() const = 0;
    virtual const std::optional<QString>& error() const = 0;
    // Work that forbids another command runs (a start, a stop, a template download or import).
    virtual bool busy() const = 0;
    // The VM runs.
    virtual bool active() const = 0;
    // The installer ISO for the next start.
    virtual const std::optional<std::filesystem::path>& installer() const = 0;
    // The newest lines of the log, each "HH:mm:ss  message\n".
    virtual const QString& log() const = 0;
    // Fraction 0…1 of the running template download; none otherwise.
    virtual std::optional<double> downloadProgress() const = 0;
    // Fraction 0…1 of the disk a template's import has written; none otherwise.
    virtual std::optional<double> importProgress() const = 0;
    virtual const std::filesystem::path& directory() const = 0;
    // Whether the workspace already has its disk image. No signal of its own: the disk comes
    // and goes only with busy work or another directory, so it is read again when those end.
    virtual bool diskExists() const = 0;

    // Starts the VM; nothing while busy or active.
    virtual void start() = 0;
    // Asks the guest to power off.
    virtual void shutdown() = 0;
    // Stops the VM at once (the power cord); nothing while busy.
    virtual void forceStop() = 0;
    // Lets the user pick the installer ISO for the next start.
    virtual void chooseInstaller() = 0;
    virtual void setInstaller(std::optional<std::filesystem::path> installer) = 0;
    // Lets the user pick the folder shared with the guest, and saves it; nothing while busy
    // or active.
    virtual void chooseSharedFolder() = 0;
    // Downloads the current template into a new workspace the user names; nothing while busy
    // or active.
    virtual void downloadTemplate() = 0;
    // Imports a template folder the user picks into a new workspace; nothing while busy or
    // active.
    virtual void importTemplate() = 0;
    // Pauses the running download; nothing when none runs.
    virtual void cancelDownload() = 0;
    // Cancels the running import; nothing when none runs.
    virtual void cancelImport() = 0;
    // Lets the user open another existing workspace; nothing while busy or active.
    virtual void openWorkspace() = 0;
    // Changes the settings in memory only.
    virtual void setSettings(const VMSettings& settings) = 0;
    // Writes the settings; logs message once they are written.
    virtual void saveSettings(const std::optional<QString>& message) = 0;

Q_SIGNALS:
    void settingsChanged();
    void machineChanged();
    void statusChanged();
    void errorChanged();
    void busyChanged();
    void activeChanged();
    void installerChanged();
    // Sent with every line added, even one equal to the last.
    void logChanged();
    // The line just added to the log (with its line feed); sent right before logChanged.
    void logAppended(const QString& line);
    void downloadProgressChanged();
    void importProgressChanged();
    void directoryChanged();
};

} // namespace halcyon
