#include "core/workspace/SparseDisk.h"

#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon {
namespace fs = std::filesystem;

bool createSparseDisk(const fs::path& path, std::uint64_t bytes)
{
    HeldTemporary held;
    try {
        held =
            createHeldTemporary(path.parent_path() / ("." + path.filename().string() + "-"), 0600);
    } catch (const fs::filesystem_error&) {
        // The folder takes no new file (missing, not a folder, read-only, full): the caller
        // says so in its own words.
        return false;
    }
    const fs::path& temporary = held.path;
    // The mode again: the one asked for at creation passed through the umask.
    const char* operation = "chmod";
    int error = 0;
    if (::fchmod(held.descriptor.get(), 0600) != 0) {
        error = errno;
    } else if (::ftruncate(held.descriptor.get(), static_cast<off_t>(bytes)) != 0) {
        operation = "truncate";
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        throwFileError(operation, path, error);
    }
    try {
        renameNoReplace(temporary, path);
    } catch (const fs::filesystem_error& failure) {
        ::unlink(temporary.c_str());
        if (failure.code() == std::errc::file_exists)
            return false;
        throw;
    }
    // Closing an empty, sparse file cannot lose data; its error is of no consequence.
    return true;
}

} // namespace halcyon
