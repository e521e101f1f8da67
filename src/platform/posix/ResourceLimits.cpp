#include "platform/posix/ResourceLimits.h"

#include <sys/resource.h>
#include <tuple>

namespace halcyon::platform {
namespace {

std::uint64_t asCount(rlim_t value)
{
    return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

} // namespace

std::uint64_t openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024; // cannot fail for this resource; the usual default is the safe guess
    return asCount(limit.rlim_cur);
}

std::uint64_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return openFileLimit();
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // Refused only when the hard limit is above the kernel's ceiling (fs.nr_open): the
        // process then keeps its limit, which is what the answer reports.
        std::ignore = ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return openFileLimit();
}

} // namespace halcyon::platform
