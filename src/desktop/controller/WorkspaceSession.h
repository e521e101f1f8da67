#pragma once

#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceLock.h"
#include "desktop/controller/WorkspaceStore.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QThreadPool>

namespace halcyon {

namespace platform {
class HostInfo;
class Preferences;
} // namespace platform

// The workspace the application works on: its directory, the lock on it, its settings, and the
// one writer thread for its files. Another workspace becomes current in two phases: it is
// prepared and checked on the writer (its settings read, its lock taken) without touching the
// current one, and only a switch that was prepared whole is committed, on the main thread, in
// one step. A failed switch leaves directory, settings, lock and the remembered folder as they
// were. Main thread only.
class WorkspaceSession : public QObject {
    Q_OBJECT

public:
    struct Parts {
        platform::Preferences& preferences;
        const platform::HostInfo& host;
        // Where the first workspace goes when none is given or remembered.
        std::filesystem::path defaultDirectory;
    };
    // How a switch ended: its failure, or nothing once it is committed.
    using Settled = std::function<void(const std::exception_ptr& failure)>;

    explicit WorkspaceSession(Parts parts, QObject* parent = nullptr);
    // Waits for the writer: a settings write or configuration build under way ends first.
    ~WorkspaceSession() override;

    // Chooses the directory (storageDirectory, else the remembered one, else the default
    // location), creates it when allowed and loads its settings (the host's recommended ones
    // when it has none yet). The failure to report, if any; the settings stay as they were then.
    std::exception_ptr begin(const std::optional<std::filesystem::path>& storageDirectory);

    const std::filesystem::path& directory() const { return directory_; }
    const VMSettings& settings() const { return settings_; }
    // Whether the settings changed.
    bool setSettings(const VMSettings& settings);
    bool holdsLock() const { return lock_ != nullptr; }
    // The held lock's descriptor; -1 when none is held.
    int lockDescriptor() const { return lock_ ? lock_->descriptor() : -1; }
    // Takes the lock on the directory unless one is held; throws the lock's failure.
    void lock();
    // A switch is being prepared: nothing else may change the workspace meanwhile.
    bool switching() const { return switching_; }

    // Makes the existing workspace chosen current (reusing the held lock when it is the current
    // one). settled runs on the main thread once it is committed or has failed.
    void open(const std::filesystem::path& chosen, Settled settled);
    // Makes the newly installed workspace at directory current, with this host's processors and
    // memory in its settings.
    void adopt(const std::filesystem::path& directory, Settled settled);

    // Writes "settings.json" on the writer, in the order of the calls; saved gets the failure.
    void saveSettings(std::function<void(const std::exception_ptr& failure)> saved);
    // The writer: file work on the workspace (a configuration build) keeps its order there.
    QThreadPool& writer() { return writer_; }

    // Template work into a new workspace at destination begins or has ended (whatever its
    // outcome): its folder is remembered meanwhile, so that a start after a crash clears what
    // the work left beside it.
    void templateWorkBegins(const std::filesystem::path& destination);
    void templateWorkEnds(const std::filesystem::path& destination);

private:
    using Prepare = std::function<WorkspaceStore::Prepared()>;
    // The one way the workspace changes: prepare on the writer, commit here on success.
    void switchTo(const std::filesystem::path& directory, Prepare prepare, Settled settled);
    void commit(const std::filesystem::path& directory, WorkspaceStore::Prepared prepared);
    // Removes what a crash left in and beside directory, on the writer.
    void sweepLeftovers(const std::filesystem::path& directory);
    void sweepWorkFolders();

    Parts parts_;
    WorkspaceStore store_;
    std::filesystem::path directory_;
    VMSettings settings_{2, 4, 40};
    std::unique_ptr<WorkspaceLock> lock_;
    bool switching_ = false;
    // One writer for the workspace's files: settings writes and configuration builds keep
    // their order. Declared last: its threads end before the rest goes.
    QThreadPool writer_;
};

} // namespace halcyon
