/*
 * Works out the user's folders from the environment, which is read afresh on each call. An
 * absolute path in the matching variable wins. Otherwise the data, cache and config folders fall
 * back to a path below the home directory, and the runtime folder falls back to the temporary one.
 */
#include "platform/UserPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace {

std::filesystem::path environmentPath(const char* name)
{
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read-only environment
    // Unset, empty and relative values all count as absent: XDG_CACHE_HOME=cache gives an empty
    // path, so the caller takes its fallback.
    if (value == nullptr || *value != '/')
        return {};
    return value;
}

std::filesystem::path homeDirectory()
{
    if (auto home = environmentPath("HOME"); !home.empty())
        return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r also returns 0 when the user has no entry, hence the check of found. pw_dir
    // points into buffer; the return copies it into a path before buffer is destroyed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && entry.pw_dir != nullptr)
        return entry.pw_dir;
    return "/";
}

std::filesystem::path xdg(const char* name, const char* fallbackBelowHome)
{
    if (auto path = environmentPath(name); !path.empty())
        return path;
    return homeDirectory() / fallbackBelowHome;
}

} // namespace

std::filesystem::path applicationSupportDirectory()
{
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path cachesDirectory()
{
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path configDirectory()
{
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path runtimeDirectory()
{
    if (auto path = environmentPath("XDG_RUNTIME_DIR"); !path.empty())
        return path;
    return temporaryDirectory();
}

std::filesystem::path temporaryDirectory()
{
    if (auto path = environmentPath("TMPDIR"); !path.empty())
        return path;
    return "/tmp";
}

} // namespace halcyon::platform
