/*
 * Asks sysconf for the host's figures on each call and keeps nothing; a failed processor count
 * becomes 1, a failed memory query 0.
 */
#include "platform/HostInfo.h"

#include <unistd.h>

namespace halcyon::platform {

std::int64_t LinuxHostInfo::logicalProcessors() const
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? count : 1;
}

std::uint64_t LinuxHostInfo::physicalMemory() const
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened first, so the product is unsigned 64-bit: 4194304 pages of 4096
    // bytes give 17179869184.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace halcyon::platform
