#pragma once

#include <string>

namespace halcyon::InstallerScript {

// The bash script that installs a staged bundle after the application has quit. Arguments: the
// application's process id, the staged bundle, the running bundle, and "1" to start the new
// version afterwards. It waits up to 600 × 0.2 s for the process to end, copies the staged
// bundle beside the running one under a temporary name, then swaps them with two renames in
// the same folder (putting the old bundle back if the second fails), so there is never a moment
// without an application. Each outcome is one line of "install.log" beside the script.
std::string text();

} // namespace halcyon::InstallerScript
