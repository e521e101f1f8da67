#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>

namespace halcyon {

// The hidden folder ".vela-import-<UUID>" in which one import builds the new workspace beside
// its destination. A lock file inside, held (HeldFile) from the folder's first moment until it
// is the workspace, tells a live import's folder from one that a crash or power loss left
// behind.
class TemplateImporterStaging {
public:
    static constexpr const char* lockFileName = "import.lock";

    // Creates the folder (0700) in parent, its lock file already held. Throws the system's
    // error when the folder cannot be made.
    explicit TemplateImporterStaging(const std::filesystem::path& parent);
    // Removes the folder and everything in it, unless moveTo() moved it away.
    ~TemplateImporterStaging();
    TemplateImporterStaging(const TemplateImporterStaging&) = delete;
    TemplateImporterStaging& operator=(const TemplateImporterStaging&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // Moves the finished folder to destination, which must not exist, still holding its lock;
    // then removes the lock file from it and lets the lock go.
    void moveTo(const std::filesystem::path& destination);

    // Removes, in parent, the import folders of this user that no live import holds, with or
    // without a lock file: left by an import that ended without cleaning up. A live import's
    // folder and anything not named like an import folder are left alone.
    static void removeAbandoned(const std::filesystem::path& parent);

private:
    std::filesystem::path path_;
    UniqueFd lock_;
};

} // namespace halcyon
