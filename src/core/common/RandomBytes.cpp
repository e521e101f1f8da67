/*
 * Fills the given buffer by calling getrandom until no bytes are left.
 */
#include "core/common/RandomBytes.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <sys/random.h>

namespace halcyon {

void fillRandomBytes(std::span<std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno, "getrandom");
        }
        // If 20 of 32 bytes came, the next call asks for 12.
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
}

} // namespace halcyon
