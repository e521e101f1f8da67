#include "platform/linux/vm/SharedFolderSecurity.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {

TEST(SharedFolderSecurityTest, MapsIntoUserAttributesWhereTheFileSystemHasThemElseIntoFiles)
{
    const TemporaryDirectory folder; // on a file system with user attributes here
    EXPECT_EQ(platform::sharedFolderSecurityModel(folder.path()), "mapped-xattr");
    // /proc keeps no user attributes; nor does a folder that cannot be looked at.
    EXPECT_EQ(platform::sharedFolderSecurityModel("/proc/self"), "mapped-file");
    EXPECT_EQ(platform::sharedFolderSecurityModel(folder / "missing"), "mapped-file");
}

} // namespace
} // namespace halcyon::test
