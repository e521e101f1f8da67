#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halcyon::platform {

// The user's folders, following the XDG base directory rules. Found once, by the entry
// (findUserPaths, platform/linux/vmruntime/XdgUserPaths.h), and kept as this process's before
// it starts any thread: nothing below the entry reads the environment for them.
struct UserPaths {
    std::filesystem::path applicationSupport; // $XDG_DATA_HOME or ~/.local/share
    std::filesystem::path caches;             // $XDG_CACHE_HOME or ~/.cache
    std::filesystem::path config;             // $XDG_CONFIG_HOME or ~/.config
    // $XDG_RUNTIME_DIR, else a private folder of this user in the temporary folder (see
    // findUserPaths).
    std::filesystem::path runtime;
    std::filesystem::path temporary; // $TMPDIR or /tmp

    // One variable of the environment; nothing when it is unset.
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;

    // This process's folders. Throws std::logic_error when its entry has not set them.
    static const UserPaths& current()
    {
        if (!stored())
            throw std::logic_error("the user's folders are found at the entry, before use");
        return *stored();
    }
    // Called by the entry once it has found them, before it starts any thread (and by a test
    // that changes them, between its threads).
    static void setCurrent(UserPaths paths) { stored() = std::move(paths); }

private:
    static std::optional<UserPaths>& stored()
    {
        static std::optional<UserPaths> paths;
        return paths;
    }
};

inline std::filesystem::path applicationSupportDirectory()
{
    return UserPaths::current().applicationSupport;
}
inline std::filesystem::path cachesDirectory()
{
    return UserPaths::current().caches;
}
inline std::filesystem::path configDirectory()
{
    return UserPaths::current().config;
}
inline std::filesystem::path runtimeDirectory()
{
    return UserPaths::current().runtime;
}
inline std::filesystem::path temporaryDirectory()
{
    return UserPaths::current().temporary;
}

} // namespace halcyon::platform
