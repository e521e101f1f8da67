#pragma once

#include <filesystem>

namespace halcyon::platform {

// Per-user folders, following the XDG base directory rules.
std::filesystem::path applicationSupportDirectory(); // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path cachesDirectory();             // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path configDirectory();             // $XDG_CONFIG_HOME or ~/.config
// $XDG_RUNTIME_DIR, else a private folder of this user in the temporary folder,
// "kelda-halcyon-<uid>", made 0700 on first use; when that name is taken by something else (a
// folder of another user, a link), a new private folder beside it ("kelda-halcyon-<uid>-XXXXXX",
// made once per process). Throws the system's error only when no folder can be made at all.
std::filesystem::path runtimeDirectory();
std::filesystem::path temporaryDirectory(); // $TMPDIR or /tmp

} // namespace halcyon::platform
