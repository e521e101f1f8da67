#pragma once

#include <optional>
#include <string>

namespace halcyon::platform {

// The user's persistent preferences ("workspaceDirectory", "updateChannel"), the folders in
// which template work is under way ("templateWorkFolders"), and where the last download went
// that did not end in a workspace ("unfinishedDownload").
class Preferences {
public:
    static constexpr const char* workspaceDirectoryKey = "workspaceDirectory";
    static constexpr const char* updateChannelKey = "updateChannel";
    // One folder per line.
    static constexpr const char* templateWorkFoldersKey = "templateWorkFolders";
    // Empty when there is none.
    static constexpr const char* unfinishedDownloadKey = "unfinishedDownload";

    virtual ~Preferences() = default;
    // The string stored under key; nothing when absent or not a string.
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
};

} // namespace halcyon::platform
