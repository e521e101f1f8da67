/*
 * Keeps the token in a file, by default below the user's configuration folder: load() reads it
 * back without trailing line breaks, save() replaces it in one step with a file only its owner can
 * read, and remove() treats a missing file as already removed.
 */
#include "core/common/FileSystem.h"
#include "platform/UserPaths.h"
#include "platform/net/TokenStore.h"

#include <cerrno>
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
    std::error_code error;
    if (!std::filesystem::exists(path_, error))
        return std::nullopt;
    std::string token = readFile(path_);
    // An editor may have added a line break; a token never contains one.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    // A file holding only line breaks counts as no token, the same as a missing file.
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
