/*
 * Reads the /proc/self/exe link to get the running binary's path and derives the bundle from it;
 * when the link cannot be read, the result is a default BundleInfo, not an exception.
 */
#include "platform/BundleInfo.h"

#include <filesystem>
#include <system_error>

namespace halcyon::platform {

BundleInfo currentBundle()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return BundleInfo::forExecutable(executable);
}

} // namespace halcyon::platform
