#pragma once

#include <cstddef>
#include <span>

namespace halcyon {

// Fills bytes from the kernel's random source, however many calls that takes (a call may be
// interrupted by a signal or give fewer bytes than asked). Throws std::system_error when the
// kernel refuses.
void fillRandomBytes(std::span<std::byte> bytes);

} // namespace halcyon
