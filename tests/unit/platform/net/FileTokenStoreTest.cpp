/*
 * Checks a store that keeps a service token in a file private to the user. The tests save, load
 * and remove a token, then tamper with the file's text, mode, owner or path to see which files are
 * refused on loading.
 */
#include "platform/linux/net/FileTokenStore.h"

#include "core/common/Errors.h"
#include "platform/net/TokenStore.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::platform {
namespace {

TEST(FileTokenStore, KeepsTheTokenInAPrivateFile)
{
    test::TemporaryDirectory folder;
    // The config folder does not exist yet: loading must cope with that, and saving must create it
    // with mode 0700.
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
    // Removing a token that is already gone is not an error.
    EXPECT_NO_THROW(store.remove());
}

TEST(FileTokenStore, IgnoresALineBreakAddedByAnEditor)
{
    test::TemporaryDirectory folder;
    // Written without the store, so the mode has to be set by hand; loading would otherwise refuse
    // the file.
    test::writeText(folder / "token", "abc\r\n");
    ::chmod((folder / "token").c_str(), 0600);
    EXPECT_EQ(FileTokenStore(folder / "token").load(), "abc");
    test::writeText(folder / "empty", "\n");
    ::chmod((folder / "empty").c_str(), 0600);
    // Once the line break is cut nothing is left, and that counts as no token rather than an empty
    // one.
    EXPECT_FALSE(FileTokenStore(folder / "empty").load());
}

TEST(FileTokenStore, DefaultsToTheUsersConfigFolder)
{
    EXPECT_EQ(FileTokenStore::defaultPath().filename(), "service-token");
    EXPECT_EQ(FileTokenStore::defaultPath().parent_path().filename(), "KeldaHalcyon");
}

// The description a refused load throws, or "" when the token was read.
std::string refusal(FileTokenStore& store)
{
    // Only a ServiceError becomes text; other exceptions go on to the test.
    try {
        std::ignore = store.load();
    } catch (const ServiceError& error) {
        return error.message();
    }
    return "";
}

TEST(FileTokenStore, RefusesAFileOthersCouldReadOrThatIsNotTheUsers)
{
    test::TemporaryDirectory folder;
    const auto path = folder / "service-token";
    FileTokenStore store(path);
    store.save("secret-token");
    // The mode must be exactly 0600: 0700 and 0400 are refused too, though they give others
    // nothing. The owner can read the file in each case, so the refusal comes from the mode check
    // and not from a failed open.
    for (const mode_t mode : {0644, 0640, 0604, 0700, 0400}) {
        ::chmod(path.c_str(), mode);
        const std::string message = refusal(store);
        EXPECT_EQ(message, "节点服务令牌文件的权限不是 0600，已拒绝使用：" + path.string())
            << std::oct << mode;
        EXPECT_EQ(message.find("secret-token"), std::string::npos);
    }
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(refusal(store), "");

    // A link to a private file is not the file at this path.
    const auto link = folder / "link";
    std::filesystem::create_symlink(path, link);
    FileTokenStore linked(link);
    EXPECT_THROW(std::ignore = linked.load(), std::system_error);

    // This part stays last because the skip leaves the test, and the checks above need no root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the file to another user";
    // The mode is still 0600, so the owner is the one thing left to refuse.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(refusal(store), "节点服务令牌文件属于其他用户，已拒绝使用：" + path.string());
}

} // namespace
} // namespace halcyon::platform
