#include "core/workspace/WorkspaceLock.h"

#include "core/common/Errors.h"
#include "support/TemporaryDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halcyon {
namespace {

constexpr const char* busyMessage =
    "此工作空间已被另一份客户端占用。请先关闭另一份岚桥澄明AI，再重试。";

// Another process that takes the workspace lock and holds it until killed.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& directory)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            try {
                WorkspaceLock lock(directory);
                const char ok = 1;
                (void)!::write(ready[1], &ok, 1);
                for (;;)
                    ::pause();
            } catch (...) {
                ::_exit(3);
            }
        }
        ::close(ready[1]);
        char ok = 0;
        const bool locked = ::read(ready[0], &ok, 1) == 1;
        ::close(ready[0]);
        if (!locked)
            throw std::runtime_error("the holder could not take the lock");
    }
    ~LockHolder() { kill(SIGKILL); }

    void kill(int signal)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::optional<std::string> lockError(const std::filesystem::path& directory)
{
    try {
        WorkspaceLock lock(directory);
        return std::nullopt;
    } catch (const SettingsError& error) {
        return error.message();
    }
}

TEST(WorkspaceLock, CreatesAPrivateLockFileAndKeepsItAfterRelease)
{
    test::TemporaryDirectory dir;
    {
        WorkspaceLock lock(dir.path());
        EXPECT_GE(lock.descriptor(), 0);
        EXPECT_TRUE(::fcntl(lock.descriptor(), F_GETFD) & FD_CLOEXEC);
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "workspace.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST(WorkspaceLock, RefusesAMissingDirectoryOrAPlainFile)
{
    test::TemporaryDirectory dir;
    test::writeText(dir / "file", "x");
    for (const auto& path : {dir / "missing", dir / "file"})
        EXPECT_EQ(lockError(path), std::string(WorkspaceLock::missingDirectory)) << path;
}

TEST(WorkspaceLock, ReportsALockFileThatCannotBeOpened)
{
    if (::geteuid() == 0) {
        // Permissions do not stop root; a directory in place of the lock file does.
        test::TemporaryDirectory dir;
        std::filesystem::create_directory(dir / "workspace.lock");
        EXPECT_EQ(lockError(dir.path()), "无法打开工作空间锁文件。");
        return;
    }
    test::TemporaryDirectory dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    EXPECT_EQ(lockError(dir.path()), "无法打开工作空间锁文件。");
}

TEST(WorkspaceLock, AnotherProcessIsRefusedUntilTheHolderDies)
{
    test::TemporaryDirectory dir;
    for (const int signal : {SIGTERM, SIGKILL}) {
        LockHolder holder(dir.path());
        EXPECT_EQ(lockError(dir.path()), busyMessage);
        holder.kill(signal);
        // The lock died with the holder's descriptor; the file it left does not block.
        EXPECT_EQ(lockError(dir.path()), std::nullopt);
    }
}

TEST(WorkspaceLock, ASecondLockInOneProcessIsRefusedToo)
{
    test::TemporaryDirectory dir;
    WorkspaceLock first(dir.path());
    EXPECT_EQ(lockError(dir.path()), busyMessage);
}

} // namespace
} // namespace halcyon
