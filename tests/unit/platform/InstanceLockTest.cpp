#include "platform/linux/InstanceLock.h"

#include "platform/linux/vmruntime/XdgUserPaths.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using platform::InstanceLockRegistry;

TEST(InstanceLockTest, IsSharedInOneProcessAndRefusedToAnother)
{
    InstanceLockRegistry locks(platform::runtimeDirectory());
    auto lock = locks.acquire("com.example.lock-test");
    ASSERT_TRUE(lock);
    EXPECT_EQ(locks.acquire("com.example.lock-test"), lock);
    EXPECT_TRUE(fs::exists(platform::runtimeDirectory() / "com.example.lock-test.lock"));

    // flock(1) is another process taking the same lock.
    const auto otherProcessGets = [] {
        const std::string command =
            "flock -n '" + (platform::runtimeDirectory() / "com.example.lock-test.lock").string() +
            "' true";
        // NOLINTNEXTLINE(cert-env33-c,concurrency-mt-unsafe): a fixed test command
        return std::system(command.c_str()) == 0;
    };
    EXPECT_FALSE(otherProcessGets());
    lock.reset();
    EXPECT_TRUE(otherProcessGets());
}

// Without XDG_RUNTIME_DIR the lock lives in a private folder of this user under the temporary
// folder, never under a name there that any other user could take first.
class InstanceLockWithoutRuntimeFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        environment_.unset("XDG_RUNTIME_DIR");
        environment_.set("TMPDIR", shared.path().string());
    }
    // The folders an entry would find now.
    static platform::UserPaths found() { return platform::findUserPaths(environmentVariable); }

    TemporaryDirectory shared; // stands for /tmp, where every user may write
    // The effective user id in the name gives each user a separate folder. It is built from
    // shared, which must therefore be declared first.
    const fs::path ownFolder = shared / ("kelda-halcyon-" + std::to_string(::geteuid()));

private:
    test::ScopedEnvironment environment_; // the tests of this suite run on one thread
};

TEST_F(InstanceLockWithoutRuntimeFolderTest, AnotherUsersFileInTheSharedFolderBlocksNothing)
{
    // Another user's copy holds a lock under the identifier's name in the shared folder.
    const fs::path foreign = shared / "com.example.shared-tmp.lock";
    writeText(foreign, "");
    std::ignore = ::chown(foreign.c_str(), 65534, 65534);
    const UniqueFd held(::open(foreign.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    const auto lock = InstanceLockRegistry(found().runtime).acquire("com.example.shared-tmp");

    EXPECT_TRUE(lock);
    EXPECT_TRUE(fs::exists(ownFolder / "com.example.shared-tmp.lock"));
    struct stat info {};
    ASSERT_EQ(::stat(ownFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(InstanceLockWithoutRuntimeFolderTest,
       APrivateFolderNameTakenByAnotherOwnerGivesAFolderOfItsOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "a link to the shared folder" : "another user's folder");
        if (asLink) {
            fs::create_directory_symlink(shared.path(), ownFolder);
        } else {
            fs::create_directory(ownFolder);
            ASSERT_EQ(::chown(ownFolder.c_str(), 65534, 65534), 0);
        }
        const fs::path folder = found().runtime;
        EXPECT_NE(folder, ownFolder);
        EXPECT_EQ(folder.parent_path(), shared.path());
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        const std::string identifier = asLink ? "com.example.linked" : "com.example.taken";
        const auto lock = InstanceLockRegistry(folder).acquire(identifier);
        EXPECT_TRUE(lock);
        EXPECT_TRUE(fs::exists(folder / (identifier + ".lock")));
        EXPECT_FALSE(fs::exists(ownFolder / (identifier + ".lock")));
        fs::remove(ownFolder);
    }
}

} // namespace
} // namespace halcyon::test
