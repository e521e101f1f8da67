#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>

namespace halcyon {

// The hidden folder ".vela-import-<UUID>" in which one import builds the new workspace beside
// its destination. A lock file inside, flock-held for the import's lifetime, tells a live
// import's folder from one that a crash or power loss left behind.
class TemplateImporterStaging {
public:
    // Creates the folder (0700) in parent, its lock file already held. Throws the system's
    // error when the folder cannot be made.
    explicit TemplateImporterStaging(const std::filesystem::path& parent);
    // Removes the folder and everything in it, unless moveTo() moved it away.
    ~TemplateImporterStaging();
    TemplateImporterStaging(const TemplateImporterStaging&) = delete;
    TemplateImporterStaging& operator=(const TemplateImporterStaging&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // Drops the lock file and moves the finished folder to destination, which must not exist.
    void moveTo(const std::filesystem::path& destination);

    // Removes, in parent, the import folders of this user whose lock nobody holds: left by an
    // import that ended without cleaning up. A live import's folder, a folder without a lock
    // file and anything not named like an import folder are left alone.
    static void removeAbandoned(const std::filesystem::path& parent);

private:
    std::filesystem::path path_;
    UniqueFd lock_;
};

} // namespace halcyon
