#include "platform/linux/net/FileTokenStore.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "platform/UserPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::platform {

FileTokenStore::FileTokenStore(std::filesystem::path path)
    : path_(std::move(path))
{}

std::filesystem::path FileTokenStore::defaultPath()
{
    return configDirectory() / "KeldaHalcyon" / "service-token";
}

std::optional<std::string> FileTokenStore::load()
{
    // Checked on the open file, not the path, so it cannot be swapped in between; a link is
    // not followed, so the file is the one at this path.
    const UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!file) {
        if (errno == ENOENT)
            return std::nullopt;
        throwSystemError(errno, "open " + path_.string());
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throwSystemError(errno, "fstat " + path_.string());
    if (info.st_uid != ::geteuid())
        throw ServiceError("节点服务令牌文件属于其他用户，已拒绝使用：" + path_.string());
    if (!S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0600)
        throw ServiceError("节点服务令牌文件的权限不是 0600，已拒绝使用：" + path_.string());

    std::string token;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError(errno, "read " + path_.string());
        if (got == 0)
            break;
        token.append(chunk, static_cast<std::size_t>(got));
    }
    // An editor may have added a line break; a token never contains one.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (token.empty())
        return std::nullopt;
    return token;
}

void FileTokenStore::save(const std::string& token)
{
    createPrivateDirectories(path_.parent_path());
    writeFileAtomically(path_, token, 0600);
}

void FileTokenStore::remove()
{
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("remove", path_, error);
}

} // namespace halcyon::platform
