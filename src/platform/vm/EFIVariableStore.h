#pragma once

#include <filesystem>

namespace halcyon::platform {

// The firmware's non-volatile variables of one VM, kept in a file of the workspace. A new store
// is a sparse copy of the firmware's empty variables image; an existing one is never overwritten.
class EFIVariableStore {
public:
    // Opens an existing store; throws std::filesystem::filesystem_error when there is no file, and
    // SettingsError when it is a link or not a regular file of this user.
    static EFIVariableStore open(const std::filesystem::path& path);
    // Creates a store at path from the empty image; fails if path exists (nothing is replaced).
    static EFIVariableStore create(const std::filesystem::path& path,
                                   const std::filesystem::path& emptyImage);

    const std::filesystem::path& url() const { return path_; }

    bool operator==(const EFIVariableStore&) const = default;

private:
    explicit EFIVariableStore(std::filesystem::path path)
        : path_(std::move(path))
    {}
    std::filesystem::path path_;
};

} // namespace halcyon::platform
