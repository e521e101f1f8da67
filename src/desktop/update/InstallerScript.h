#pragma once

#include <filesystem>
#include <string>

namespace halcyon::InstallerScript {

// The file the new version writes into the update work folder (where the script lives) once
// its window is up: "build <number>\npid <process id>\n". Until it appears the old bundle is
// kept beside the new one.
inline constexpr const char* healthMarkName = "health";
// How long a relaunched new version has to write the health mark before the script gives up
// watching it.
inline constexpr int defaultHealthGraceSeconds = 30;

// Where the script keeps the replaced bundle: "<name>.updating-old.app" beside bundle.
std::filesystem::path oldBundlePath(const std::filesystem::path& bundle);

// The bash script that installs a staged bundle after the application has quit. Arguments: the
// application's process id, the staged bundle, the running bundle, "1" to start the new
// version afterwards, and optionally the health grace in whole seconds (30 without it).
//
// It waits up to 600 × 0.2 s for the process to end, copies the staged bundle beside the
// running one under a temporary name, then swaps them with two renames in the same folder
// (putting the old bundle back if the second fails), so there is never a moment without an
// application. The old bundle stays beside the new one: the new version removes it once it
// has written the health mark. With relaunch, the script starts the new version and watches
// it for the grace period: if it ends without writing the mark, the old bundle goes back in
// place and is started instead. Each outcome is one line of "install.log" beside the script.
std::string text();

} // namespace halcyon::InstallerScript
