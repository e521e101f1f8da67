#include "platform/net/TokenStore.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon::platform {
namespace {

TEST(FileTokenStore, KeepsTheTokenInAPrivateFile)
{
    test::TemporaryDirectory folder;
    FileTokenStore store(folder / "config" / "service-token");
    EXPECT_FALSE(store.load());
    store.save("secret-token");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "config" / "service-token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat((folder / "config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(store.load(), "secret-token");
    store.remove();
    EXPECT_FALSE(store.load());
    EXPECT_NO_THROW(store.remove());
}

TEST(FileTokenStore, IgnoresALineBreakAddedByAnEditor)
{
    test::TemporaryDirectory folder;
    test::writeText(folder / "token", "abc\r\n");
    EXPECT_EQ(FileTokenStore(folder / "token").load(), "abc");
    test::writeText(folder / "empty", "\n");
    EXPECT_FALSE(FileTokenStore(folder / "empty").load());
}

TEST(FileTokenStore, DefaultsToTheUsersConfigFolder)
{
    EXPECT_EQ(FileTokenStore::defaultPath().filename(), "service-token");
    EXPECT_EQ(FileTokenStore::defaultPath().parent_path().filename(), "KeldaHalcyon");
}

} // namespace
} // namespace halcyon::platform
