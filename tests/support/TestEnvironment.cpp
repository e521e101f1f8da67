/*
 * Keeps one process-wide home path: isolateUserFolders() fills it with a new temporary folder and
 * points the environment and the application's user paths at it, and an exit handler removes it.
 */
#include "support/TestEnvironment.h"

#include "platform/linux/vmruntime/XdgUserPaths.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace halcyon::test {
namespace {

std::filesystem::path& home()
{
    static std::filesystem::path path;
    return path;
}

void removeHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(home(), ignored);
}

} // namespace

std::optional<std::string> environmentVariable(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str()); // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr)
        return std::nullopt;
    return value;
}

void isolateUserFolders()
{
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "halcyon-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    // This first use of home() comes before atexit(), so its static path is destroyed only after
    // removeHome has used it.
    home() = pattern;
    std::atexit(removeHome);
    const auto set = [](const char* name, const std::filesystem::path& path) {
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), 0700);
        ::setenv(name, path.c_str(), 1); // NOLINT(concurrency-mt-unsafe): before any thread
    };
    set("HOME", home());
    set("XDG_DATA_HOME", home() / "data");
    set("XDG_CONFIG_HOME", home() / "config");
    set("XDG_CACHE_HOME", home() / "cache");
    set("XDG_RUNTIME_DIR", home() / "runtime");
    // Must follow the set() calls, because it reads the variables they change.
    platform::UserPaths::setCurrent(platform::findUserPaths(environmentVariable));
}

void findBuiltTools()
{
    const char* path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): before any thread
    // An unset PATH adds no colon, since an empty entry would mean the current folder.
    const std::string value =
        std::string(HALCYON_KEEPER_DIRECTORY) + (path != nullptr ? ":" + std::string(path) : "");
    ::setenv("PATH", value.c_str(), 1); // NOLINT(concurrency-mt-unsafe): before any thread
}

const std::filesystem::path& isolatedHome()
{
    return home();
}

} // namespace halcyon::test
