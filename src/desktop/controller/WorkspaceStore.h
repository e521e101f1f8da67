#pragma once

#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceFolder.h"
#include "core/workspace/WorkspaceLock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace halcyon {

namespace platform {
class HostInfo;
class Preferences;
} // namespace platform

// The workspace directories on disk: which one the controller starts on, its lock, its settings
// file, and the checks before another one is opened or a new one adopted. Holds at most one
// WorkspaceLock, on the directory the controller shows. Main thread only, except the static
// file operations, which run on any thread.
class WorkspaceStore {
public:
    static constexpr const char* settingsFileName = WorkspaceFolder::settingsFileName;
    static constexpr const char* diskFileName = WorkspaceFolder::diskFileName;

    // defaultDirectory: where a first workspace goes when none is given or remembered.
    WorkspaceStore(platform::Preferences& preferences, std::filesystem::path defaultDirectory);

    struct Choice {
        std::filesystem::path directory;
        bool remembered = false; // from the "workspaceDirectory" preference
    };
    // storageDirectory when given, else the remembered directory, else the default one.
    Choice choose(const std::optional<std::filesystem::path>& storageDirectory) const;

    // Makes the chosen directory ready (0700) and reads its settings; nothing when it has no
    // settings file yet. A remembered directory that has gone (or is a link that leads nowhere)
    // is never re-created: throws SettingsError WorkspaceLock::missingDirectory. A settings file
    // that cannot be read or decoded is kept as "settings.json.broken-<time>" before the error
    // is thrown, so the defaults written later never replace it. Takes no lock, touches no
    // identity file.
    static std::optional<VMSettings> load(const Choice& choice);

    bool holdsLock() const { return lock_ != nullptr; }
    // The held lock's descriptor; -1 when none is held.
    int lockDescriptor() const { return lock_ ? lock_->descriptor() : -1; }
    // Takes the lock on directory unless one is held.
    void lock(const std::filesystem::path& directory);
    void releaseLock() { lock_.reset(); }

    // An existing workspace the user chose, checked and ready to be made current.
    struct Opened {
        VMSettings settings;
        // The lock on the chosen folder; none when the current lock is already on it.
        std::unique_ptr<WorkspaceLock> lock;
    };
    // Checks that chosen has a readable disk and valid settings for host, and locks it. Throws
    // the first failure; nothing changes then.
    Opened inspect(const std::filesystem::path& chosen, const std::filesystem::path& current,
                   const platform::HostInfo& host) const;
    // Makes what inspect() found current: its lock, and the remembered directory.
    void open(const std::filesystem::path& chosen, Opened opened);

    // Lets a newly installed workspace at directory become current: drops the lock, reads its
    // settings and gives them this host's processors and memory (written back; a failed write
    // is ignored), and remembers it. Throws when its settings cannot be read.
    VMSettings adopt(const std::filesystem::path& directory, const platform::HostInfo& host);

    // The folders in which a template download or import was under way when the application
    // last ended, so that what a crash left beside its destination can be cleared at the next
    // start. A folder is remembered while work runs there and forgotten when it ends.
    std::vector<std::filesystem::path> workFolders() const;
    void rememberWorkFolder(const std::filesystem::path& folder);
    void forgetWorkFolder(const std::filesystem::path& folder);

    // Writes "settings.json" atomically; throws the file system's error. Any thread.
    static void saveSettings(const std::filesystem::path& directory, const VMSettings& settings);
    static bool diskExists(const std::filesystem::path& directory);
    // "a/./b/" and "a/b" are one workspace.
    static std::filesystem::path standardized(const std::filesystem::path& path);

private:
    void remember(const std::filesystem::path& directory);

    platform::Preferences& preferences_;
    std::filesystem::path defaultDirectory_;
    std::unique_ptr<WorkspaceLock> lock_;
};

} // namespace halcyon
