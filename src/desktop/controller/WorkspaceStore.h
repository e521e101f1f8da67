#pragma once

#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceLock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace halcyon {

namespace platform {
class HostInfo;
class Preferences;
} // namespace platform

// The workspace directories on disk: which one the controller starts on, its settings file, and
// the checks before another one is opened or a new one adopted. Main thread only, except the
// static file operations, which run on any thread.
class WorkspaceStore {
public:
    static constexpr const char* settingsFileName = "settings.json";
    static constexpr const char* diskFileName = "disk.raw";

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

    // The host's figures that a workspace's settings are checked against and fitted to, read on
    // the main thread before a switch is prepared elsewhere.
    struct HostFigures {
        std::int64_t processors = 0;
        std::uint64_t memory = 0;
    };
    static HostFigures figuresOf(const platform::HostInfo& host);

    // A workspace made ready to become current, without touching the current one: its settings
    // and the lock on it.
    struct Prepared {
        VMSettings settings;
        // The lock on the folder; none when the lock held now is already on it.
        std::unique_ptr<WorkspaceLock> lock;
    };
    // An existing workspace the user chose: checks that it has a readable disk and valid
    // settings for host, and locks it unless holdsCurrent (the lock held now is on it). Throws
    // the first failure; nothing is changed or left held then. Any thread.
    static Prepared prepareOpen(const std::filesystem::path& chosen, bool holdsCurrent,
                                HostFigures host);
    // A newly installed workspace: reads its settings, gives them this host's processors and
    // memory (written back; a failed write is only noted, the settings in memory are right) and
    // locks it. Throws when its settings cannot be read or it cannot be locked. Any thread.
    static Prepared prepareAdoption(const std::filesystem::path& directory, HostFigures host);
    // Whether current, holding the lock, is the same workspace as chosen.
    static bool sameWorkspace(const std::filesystem::path& chosen,
                              const std::filesystem::path& current);

    // Remembers directory as the workspace to start on next time.
    void remember(const std::filesystem::path& directory);
    // Prepares directory's adoption and remembers it, the lock let go at once: what an adoption
    // leaves on disk, for the crash checks.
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
    platform::Preferences& preferences_;
    std::filesystem::path defaultDirectory_;
};

} // namespace halcyon
