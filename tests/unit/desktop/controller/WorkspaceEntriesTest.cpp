// A workspace's files are opened, never followed: a link, a FIFO or a device in place of one of
// them stops the configuration at once with a message that names it, and nothing outside the
// workspace is read or written through it.
#include "ControllerFixture.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using testing::HasSubstr;

struct Intruder {
    const char* name;
    // Puts it at path; outside is a file of this user outside the workspace.
    std::function<void(const fs::path& path, const fs::path& outside)> place;
    const char* reason; // what the message says about it
    bool needsRoot = false;
};

std::vector<Intruder> intruders()
{
    return {
        {"a link to a file of the user",
         [](const fs::path& path, const fs::path& outside) { fs::create_symlink(outside, path); },
         "符号链接"},
        {"a dangling link",
         [](const fs::path& path, const fs::path& outside) {
             fs::create_symlink(outside.parent_path() / "created-through-the-link", path);
         },
         "符号链接"},
        {"a link to /dev/zero",
         [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/zero", path); },
         "符号链接"},
        {"a FIFO",
         [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "不是普通文件"},
        {"a folder", [](const fs::path& path, const fs::path&) { fs::create_directory(path); },
         "不是普通文件"},
        {"the zero device itself",
         [](const fs::path& path, const fs::path&) {
             ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
         },
         "不是普通文件", true},
    };
}

// Opens the FIFO's other end if the configuration still waits on it after a while, so that a
// hang fails the test instead of stopping the suite.
class FifoWatchdog {
public:
    explicit FifoWatchdog(fs::path fifo)
        : thread_([this, fifo = std::move(fifo)](const std::stop_token& stop) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stop.stop_requested())
                return;
            hung = true;
            ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        })
    {}
    std::atomic<bool> hung = false;

private:
    std::jthread thread_;
};

class WorkspaceEntriesTest : public ControllerFixture {
protected:
    std::string failure() const { return configurationFailure(); }
};

TEST_F(WorkspaceEntriesTest, RefusesALinkAFifoOrADeviceInPlaceOfEachEntry)
{
    const fs::path outside = folder / "private-file";
    placeDisk();
    ASSERT_EQ(failure(), ""); // every identity file made once, for real
    for (const char* entry : {"disk.raw", "efi-store", "machine-id", "mac-address"}) {
        for (const Intruder& intruder : intruders()) {
            if (intruder.needsRoot && ::geteuid() != 0)
                continue;
            SCOPED_TRACE(std::string(entry) + " as " + intruder.name);
            const fs::path path = workspace / entry;
            const fs::path aside = folder / (std::string(entry) + ".real");
            fs::rename(path, aside);
            writeText(outside, "the user's own data");
            fs::remove(folder / "created-through-the-link");
            intruder.place(path, outside);

            std::string message;
            {
                const FifoWatchdog watchdog(path);
                message = failure();
                EXPECT_FALSE(watchdog.hung) << "the configuration waited on the FIFO";
            }
            EXPECT_THAT(message, HasSubstr(std::string("「") + entry + "」"));
            EXPECT_THAT(message, HasSubstr(intruder.reason));
            EXPECT_EQ(readText(outside), "the user's own data");
            EXPECT_FALSE(fs::exists(folder / "created-through-the-link"));
            fs::remove(path);
            fs::rename(aside, path);
        }
    }
    EXPECT_EQ(failure(), ""); // the real files again
}

TEST_F(WorkspaceEntriesTest, RefusesIdentityFilesTooLargeToBeTheApplicationsOwn)
{
    placeDisk();
    ASSERT_EQ(failure(), "");
    writeText(workspace / "mac-address", std::string(64 * 1024, 'a'));
    EXPECT_THAT(failure(), HasSubstr("mac-address」：它大于 4096 字节"));
}

TEST_F(WorkspaceEntriesTest, RefusesAFolderThatOthersCanWriteAndCreatesNothingInIt)
{
    placeDisk();
    for (const fs::perms mode : {fs::perms(0777), fs::perms(0770), fs::perms(0702)}) {
        fs::permissions(workspace, mode);
        EXPECT_THAT(failure(), HasSubstr("工作空间目录可被其他用户写入"));
    }
    EXPECT_FALSE(entryExists(workspace / "machine-id"));
    fs::permissions(workspace, fs::perms(0755));
    EXPECT_EQ(failure(), "");
}

TEST_F(WorkspaceEntriesTest, AsRootRefusesAnotherUsersWorkspace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    placeDisk();
    ASSERT_EQ(::chown(workspace.c_str(), 65534, 65534), 0); // nobody
    fs::permissions(workspace, fs::perms(0700));
    EXPECT_THAT(failure(), HasSubstr("工作空间目录属于其他用户"));
    EXPECT_FALSE(entryExists(workspace / "machine-id"));
}

} // namespace
} // namespace halcyon::test
