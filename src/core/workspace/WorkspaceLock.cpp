#include "core/workspace/WorkspaceLock.h"

#include "core/common/Errors.h"
#include "core/common/FileLock.h"
#include "core/common/RegularFile.h"
#include "core/workspace/WorkspaceFolder.h"

#include <fcntl.h>
#include <string>

namespace halcyon {

WorkspaceLock::WorkspaceLock(const std::filesystem::path& directory)
{
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error))
        throw SettingsError(std::string(missingDirectory));

    checkWorkspaceFolder(directory);

    // Never through a link: one left in the folder would create or lock a file elsewhere.
    UniqueFd fd;
    try {
        fd = openOwnRegularFile(directory / fileName, O_RDWR | O_CREAT);
    } catch (const std::filesystem::filesystem_error&) {
        throw SettingsError("无法打开工作空间锁文件。");
    }

    if (!tryLockExclusive(fd.get()))
        throw SettingsError("此工作空间已被另一份客户端占用。请先关闭另一份岚桥澄明AI，再重试。");
    descriptor_ = std::move(fd);
}

} // namespace halcyon
