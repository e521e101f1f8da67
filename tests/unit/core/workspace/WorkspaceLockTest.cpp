/*
 * The lock on a workspace directory is tested here against real files, permissions and processes
 * in a temporary directory. lockError() tries to take the lock and turns a refusal into its
 * message, while LockHolder keeps the lock in a forked child, so contention is covered both
 * between processes and within one. Several tests also look at what a refusal leaves behind, such
 * as a lock file or a changed link target.
 */
#include "core/workspace/WorkspaceLock.h"

#include "core/common/Errors.h"
#include "support/TemporaryDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace halcyon {
namespace {

constexpr const char* busyMessage =
    "此工作空间已被另一份客户端占用。请先关闭另一份岚桥澄明AI，再重试。";

// Another process that takes the workspace lock and holds it until killed.
class LockHolder {
public:
    // Returns once the child has the lock, so a test can expect contention without sleeping. The
    // child reports success with one byte through the pipe; if it exits without writing, read()
    // sees the end of the pipe and the constructor throws.
    explicit LockHolder(const std::filesystem::path& directory)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        // A failed fork gives -1 and takes the parent's path: with no writer left on the pipe, the
        // read returns 0 and the constructor throws.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // The child must not leave this block, or it would carry on running the tests as a
            // second process. pause() returns after a handled signal, hence the loop, and _exit()
            // skips the exit handlers and buffers inherited from the parent.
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
        // The parent's own copy of the write end has to be closed by now; while it is open, the
        // read would never see the end of the pipe after a failure in the child.
        const bool locked = ::read(ready[0], &ok, 1) == 1;
        ::close(ready[0]);
        if (!locked)
            throw std::runtime_error("the holder could not take the lock");
    }
    ~LockHolder() { kill(SIGKILL); }

    // Waits until the child is gone, so its descriptors are closed on return. The signal has to be
    // one that ends the child, or waitpid() blocks.
    void kill(int signal)
    {
        // Makes a second call, such as the destructor's after an explicit kill, do nothing. Given
        // -1, ::kill would signal every process it is permitted to.
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Gives nullopt if the lock could be taken. The lock is released again on return, so a successful
// probe doesn't block the next one; exceptions other than SettingsError go through to the test.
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
        // The inner scope releases the lock before the file is examined.
        WorkspaceLock lock(dir.path());
        EXPECT_GE(lock.descriptor(), 0);
        // With close-on-exec, a program started by this process doesn't inherit the descriptor and
        // can't keep the lock file open.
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
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root (a folder in place of the lock file is "
                        "refused as such: RefusesWhatIsNotARegularFileInPlaceOfTheLockFile)";
    test::TemporaryDirectory dir;
    // Without write permission the directory can still be entered and listed, but no file can be
    // created in it, so the failure comes from opening the lock file.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    EXPECT_EQ(lockError(dir.path()), "无法打开工作空间锁文件。");
}

TEST(WorkspaceLock, AnotherProcessIsRefusedUntilTheHolderDies)
{
    test::TemporaryDirectory dir;
    // By default neither signal lets the child run destructors, so the release has to come from
    // the kernel closing its descriptors. The second round also starts with the first round's lock
    // file in place.
    for (const int signal : {SIGTERM, SIGKILL}) {
        LockHolder holder(dir.path());
        EXPECT_EQ(lockError(dir.path()), busyMessage);
        holder.kill(signal);
        // The lock died with the holder's descriptor; the file it left does not block.
        EXPECT_EQ(lockError(dir.path()), std::nullopt);
    }
}

TEST(WorkspaceLock, RefusesWhatIsNotARegularFileInPlaceOfTheLockFile)
{
    namespace fs = std::filesystem;
    test::TemporaryDirectory dir;
    const fs::path workspace = dir / "workspace";
    const fs::path outside = dir / "outside";
    const fs::path lockFile = workspace / "workspace.lock";
    // One link names an existing file and the other a missing one: following the first could touch
    // that file, following the second could create it.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"符号链接", [&] { fs::create_symlink(outside, lockFile); }},
        {"符号链接", [&] { fs::create_symlink(dir / "made-through-the-link", lockFile); }},
        {"不是普通文件", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); }},
        {"不是普通文件", [&] { fs::create_directory(lockFile); }},
    };
    for (const auto& [reason, place] : cases) {
        // Copies the temporary directory's permissions. With those left by a loose umask, the
        // folder could be refused for being writable by others before the lock file is looked at.
        fs::create_directory(workspace, dir.path());
        test::writeText(outside, "kept");
        place();
        const auto message = lockError(workspace);
        ASSERT_TRUE(message);
        EXPECT_NE(message->find("「workspace.lock」"), std::string::npos) << *message;
        EXPECT_NE(message->find(reason), std::string::npos) << *message;
        EXPECT_EQ(test::readText(outside), "kept");
        EXPECT_FALSE(fs::exists(dir / "made-through-the-link"));
        // Nobody holds the file the link named.
        const UniqueFd other(::open(outside.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
        fs::remove_all(workspace);
    }
}

TEST(WorkspaceLock, RefusesAFolderOfAnotherUserOrThatOthersCanWrite)
{
    namespace fs = std::filesystem;
    test::TemporaryDirectory dir;
    fs::permissions(dir.path(), fs::perms(0777));
    auto message = lockError(dir.path());
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("工作空间目录可被其他用户写入（权限 0777）"), std::string::npos)
        << *message;
    EXPECT_FALSE(fs::exists(dir / "workspace.lock"));
    if (::geteuid() != 0)
        return; // only root can give a folder to another user
    // The mode is still 0777 here, yet the message expected below is about the owner, so ownership
    // is checked before permissions.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0); // nobody
    message = lockError(dir.path());
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("工作空间目录属于其他用户"), std::string::npos) << *message;
    EXPECT_FALSE(fs::exists(dir / "workspace.lock"));
}

TEST(WorkspaceLock, ASecondLockInOneProcessIsRefusedToo)
{
    test::TemporaryDirectory dir;
    WorkspaceLock first(dir.path());
    // A lock owned by the process, such as a POSIX fcntl record lock, would be granted again here;
    // the refusal must hold between two lock objects too.
    EXPECT_EQ(lockError(dir.path()), busyMessage);
}

} // namespace
} // namespace halcyon
