#pragma once

#include "core/common/FileSystem.h"

#include <filesystem>
#include <string_view>

namespace halcyon {

// An exclusive advisory lock (flock) on "workspace.lock" in a workspace directory, held for the
// object's lifetime. Keeps a second copy of the application off a workspace in use.
class WorkspaceLock {
public:
    static constexpr std::string_view missingDirectory =
        "找不到工作空间目录（可能已被移动、重命名或删除）。请点「打开已有工作台…」重新选择它；"
        "不会自动换用其他环境。";
    static constexpr std::string_view fileName = "workspace.lock";

    // Throws SettingsError: missingDirectory, why the folder (checkWorkspaceFolder) or its lock
    // file (a link, not a regular file of this user) is refused, "无法打开工作空间锁文件。", or
    // the message that another process holds the lock.
    explicit WorkspaceLock(const std::filesystem::path& directory);

    int descriptor() const noexcept { return descriptor_.get(); }

private:
    UniqueFd descriptor_;
};

} // namespace halcyon
