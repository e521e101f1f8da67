#include "platform/UserPaths.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace {

std::filesystem::path environmentPath(const char* name)
{
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read-only environment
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

// Someone else took the usual name (another user, or a link to elsewhere): a new folder of a
// name nobody can take first, the same one for the rest of this process, so that its locks and
// sockets stay together. Another copy of the application then has a folder of its own and does
// not see this one's.
std::filesystem::path privateFallback(const std::filesystem::path& taken)
{
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::filesystem::path> made;
    const std::lock_guard lock(mutex);
    if (const auto found = made.find(taken); found != made.end()) {
        struct stat info {};
        if (::lstat(found->second.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid())
            return found->second;
        made.erase(found); // removed meanwhile (a cleaner of the temporary folder)
    }
    std::string pattern = taken.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throwSystemError(errno, "mkdtemp " + pattern);
    return made.emplace(taken, pattern).first->second;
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
    // The temporary folder is shared by every user: take a private folder of this user's own
    // there, and only one that is a real folder owned by this user.
    const uid_t user = ::geteuid();
    const std::string name = "kelda-halcyon-" + std::to_string(user);
    std::filesystem::path path = temporaryDirectory() / name;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throwSystemError(errno, "mkdir " + path.string());
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throwSystemError(errno, "stat " + path.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != user)
        return privateFallback(path);
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        throwSystemError(errno, "chmod " + path.string());
    return path;
}

std::filesystem::path temporaryDirectory()
{
    if (auto path = environmentPath("TMPDIR"); !path.empty())
        return path;
    return "/tmp";
}

} // namespace halcyon::platform
