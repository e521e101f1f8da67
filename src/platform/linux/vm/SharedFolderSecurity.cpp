#include "platform/linux/vm/SharedFolderSecurity.h"

#include <cerrno>
#include <sys/xattr.h>

namespace halcyon::platform {

std::string sharedFolderSecurityModel(const std::filesystem::path& folder)
{
    // Reading an attribute that is not there tells whether the file system has user attributes
    // at all, without writing anything to the user's folder.
    if (::getxattr(folder.c_str(), "user.virtfs.mode", nullptr, 0) >= 0 || errno == ENODATA)
        return "mapped-xattr";
    return "mapped-file";
}

} // namespace halcyon::platform
