#pragma once

#include <filesystem>

namespace halcyon::platform {

// Per-user folders, following the XDG base directory rules.
std::filesystem::path applicationSupportDirectory(); // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path cachesDirectory();             // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path configDirectory();             // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path runtimeDirectory();            // $XDG_RUNTIME_DIR, else the temporary folder
std::filesystem::path temporaryDirectory();          // $TMPDIR or /tmp

} // namespace halcyon::platform
