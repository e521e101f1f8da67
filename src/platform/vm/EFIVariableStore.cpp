#include "platform/vm/EFIVariableStore.h"

#include "core/common/ErrorDescription.h"
#include "core/common/FileSystem.h"
#include "core/common/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* operation, const fs::path& path)
{
    throwFileError(operation, path, errno);
}

void writeAll(int fd, const char* data, std::size_t size, off_t offset, const fs::path& path)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("write", path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
}

// Copies source into the new, empty file fd, leaving holes where source has zeros: the
// firmware's empty image is 64 MiB of zeros.
void copySparse(const fs::path& source, int fd, const fs::path& destination)
{
    const UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input)
        fail("open", source);
    std::vector<char> block(64 * 1024);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::read(input.get(), block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("read", source);
        }
        if (got == 0)
            break;
        const auto end = block.begin() + got;
        if (std::any_of(block.begin(), end, [](char c) { return c != 0; }))
            writeAll(fd, block.data(), static_cast<std::size_t>(got), offset, destination);
        offset += got;
    }
    if (::ftruncate(fd, offset) != 0)
        fail("truncate", destination);
}

} // namespace

EFIVariableStore EFIVariableStore::open(const fs::path& path)
{
    // The firmware writes it: never through a link, and only a regular file of this user.
    openOwnRegularFile(path, O_RDWR);
    return EFIVariableStore(path);
}

EFIVariableStore EFIVariableStore::create(const fs::path& path, const fs::path& emptyImage)
{
    // Built under a temporary name and linked into place whole: a store cut short by a crash or a
    // kill would otherwise be taken for a real one on the next start.
    createFileOnce(path, [&emptyImage](int descriptor, const fs::path& temporary) {
        copySparse(emptyImage, descriptor, temporary);
    });
    return EFIVariableStore(path);
}

} // namespace halcyon::platform
