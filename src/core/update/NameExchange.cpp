/*
 * Swaps two paths with one renameat2 call and can test by trial whether a folder's file system
 * allows it.
 */
#include "core/update/NameExchange.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::NameExchange {
namespace fs = std::filesystem;

int exchange(const fs::path& a, const fs::path& b)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
}

bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool supportedIn(const fs::path& folder)
{
    // mkdtemp writes the chosen name over the X characters, so each probe needs its own modifiable
    // string.
    std::string first = (folder / ".exchange-probe.XXXXXX").string();
    if (::mkdtemp(first.data()) == nullptr)
        return false;
    std::string second = (folder / ".exchange-probe.XXXXXX").string();
    const bool made = ::mkdtemp(second.data()) != nullptr;
    // A swap leaves both names in place, so the same two paths are removed whether or not it
    // worked.
    const bool supported = made && exchange(first, second) == 0;
    // Empty folders of this call's own: what cannot be removed is harmless.
    ::rmdir(first.c_str());
    if (made)
        ::rmdir(second.c_str());
    return supported;
}

} // namespace halcyon::NameExchange
