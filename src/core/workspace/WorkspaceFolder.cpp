/*
 * Judges a workspace folder from one stat() result, ownership before write permission, so a folder
 * that fails both is reported for its owner.
 */
#include "core/workspace/WorkspaceFolder.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {

void checkWorkspaceFolder(const std::filesystem::path& directory)
{
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0)
        throwFileError("stat", directory, errno);
    if (info.st_uid != ::geteuid())
        throw SettingsError("工作空间目录属于其他用户，为安全起见已拒绝使用：" +
                            directory.string());
    // The sticky bit earns no exemption: a folder of mode 01777 is refused, shown as 1777. Four
    // octal digits at most always fit the buffer.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw SettingsError(std::string("工作空间目录可被其他用户写入（权限 ") + mode +
                            "），为安全起见已拒绝使用；请把它的权限改为 0700：" +
                            directory.string());
    }
}

} // namespace halcyon
