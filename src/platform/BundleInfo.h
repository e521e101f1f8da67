#pragma once

#include "core/update/BundleInfo.h"

namespace halcyon::platform {

// The bundle this process runs from, found from the running executable's path; no bundle for
// a binary run from the build tree.
BundleInfo currentBundle();

} // namespace halcyon::platform
