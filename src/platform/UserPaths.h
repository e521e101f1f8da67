#pragma once

#include <filesystem>

namespace halcyon::platform {

// Per-user folders, following the XDG base directory rules.
std::filesystem::path applicationSupportDirectory(); // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path cachesDirectory();             // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path configDirectory();             // $XDG_CONFIG_HOME or ~/.config
// $XDG_RUNTIME_DIR, else a private folder of this user in the temporary folder, made 0700 on
// first use; throws the system's error when that name is taken by something else.
std::filesystem::path runtimeDirectory();
std::filesystem::path temporaryDirectory(); // $TMPDIR or /tmp

} // namespace halcyon::platform
