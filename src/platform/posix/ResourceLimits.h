#pragma once

#include <cstdint>

namespace halcyon::platform {

// The soft limit on this process's open descriptors.
std::uint64_t openFileLimit();

// Raises the soft limit on open descriptors to the hard limit, as far as the system lets it
// (the usual soft limit of 1024 is far below what many guest connections, QEMU's monitor, HTTP
// and files need at once); answers the soft limit in force afterwards.
std::uint64_t raiseOpenFileLimit();

} // namespace halcyon::platform
