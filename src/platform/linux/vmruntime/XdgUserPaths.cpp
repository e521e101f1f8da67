#include "platform/linux/vmruntime/XdgUserPaths.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace {

std::filesystem::path absolutePath(const UserPaths::Environment& environment, const char* name)
{
    const std::optional<std::string> value = environment(name);
    if (!value || value->empty() || value->front() != '/')
        return {};
    return *value;
}

std::filesystem::path homeDirectory(const UserPaths::Environment& environment)
{
    if (auto home = absolutePath(environment, "HOME"); !home.empty())
        return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && entry.pw_dir != nullptr)
        return entry.pw_dir;
    return "/";
}

// The temporary folder is shared by every user: a private folder of this user's own there, and
// only one that is a real folder owned by this user. When someone else took the usual name
// (another user, or a link to elsewhere), a new folder of a name nobody can take first, kept for
// the rest of this process so that its locks and sockets stay together; another copy of the
// application then has a folder of its own and does not see this one's.
std::filesystem::path privateRuntimeFolder(const std::filesystem::path& temporary)
{
    const uid_t user = ::geteuid();
    std::filesystem::path path = temporary / ("kelda-halcyon-" + std::to_string(user));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throwSystemError(errno, "mkdir " + path.string());
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throwSystemError(errno, "stat " + path.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != user) {
        std::string pattern = path.string() + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throwSystemError(errno, "mkdtemp " + pattern);
        return pattern;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        throwSystemError(errno, "chmod " + path.string());
    return path;
}

} // namespace

UserPaths findUserPaths(const UserPaths::Environment& environment)
{
    const auto xdg = [&](const char* name, const char* belowHome) {
        if (auto path = absolutePath(environment, name); !path.empty())
            return path;
        return homeDirectory(environment) / belowHome;
    };
    UserPaths paths;
    paths.applicationSupport = xdg("XDG_DATA_HOME", ".local/share");
    paths.caches = xdg("XDG_CACHE_HOME", ".cache");
    paths.config = xdg("XDG_CONFIG_HOME", ".config");
    paths.temporary = absolutePath(environment, "TMPDIR");
    if (paths.temporary.empty())
        paths.temporary = "/tmp";
    paths.runtime = absolutePath(environment, "XDG_RUNTIME_DIR");
    if (paths.runtime.empty())
        paths.runtime = privateRuntimeFolder(paths.temporary);
    return paths;
}

UserPaths findUserPaths()
{
    return findUserPaths([](std::string_view name) -> std::optional<std::string> {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): at the entry, before any thread
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr)
            return std::nullopt;
        return value;
    });
}

} // namespace halcyon::platform
