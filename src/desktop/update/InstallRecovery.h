#pragma once

#include "core/update/BundleInfo.h"

#include <chrono>
#include <filesystem>

namespace halcyon::InstallRecovery {

// An update install cut short (the installer killed, the host powered off) leaves its journal
// in the work folder. When one is there and no installer holds the folder's lock, copies the
// installer from bundle to beside it and runs it there to finish that install (forwards when
// the new bundle had passed its start check, back otherwise), waiting for it. Whichever build is
// at the installed path runs this first thing at its start; a build that could not get that far
// is never put there, since only a copy that passed its start check is swapped in.
// Returns true when it ran and the bundle now at bundle's path is another build than this
// one: the caller then starts that one in its place. Never throws.
bool finishCutInstall(const BundleInfo& bundle, const std::filesystem::path& workFolder,
                      std::chrono::seconds grace);

} // namespace halcyon::InstallRecovery
