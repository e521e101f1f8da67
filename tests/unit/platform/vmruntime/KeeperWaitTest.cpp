/*
 * Checks waitWhileHolding() against real processes that hold a lock file. The fixture's hold()
 * starts a holder under a chosen program name and returns once the lock is taken or about two
 * seconds have passed, so tests assert lockTaken() before they go on to wait(). The result tells
 * whether a keeper was found, not whether it has ended, and the callback's calls are counted in
 * found.
 */
#include "platform/linux/vmruntime/KeeperWait.h"

#include "core/common/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::KeeperWait::waitWhileHolding;

// A real process that holds the lock file open: util-linux's flock(1), which keeps the file
// open and locked while it runs its command, started under the keeper's name or another.
class LockHolderTest : public testing::Test {
protected:
    // The file must exist first: lockTaken() opens it without creating it, and a failed open would
    // make flock fail and read as taken.
    LockHolderTest() { writeText(lockFile, ""); }
    ~LockHolderTest() override
    {
        // Runs before the members are destroyed, so the holders are killed while the folder still
        // exists. The kill also spares the test the rest of a five-second sleep.
        for (const pid_t pid : holders) {
            ::kill(pid, SIGKILL);
            exitCodeOf(pid);
        }
    }

    pid_t hold(const char* program, const char* seconds)
    {
        // The same binary is copied under the given name, so a keeper and another program differ
        // in nothing but that name. A second hold() with the same name uses the copy already
        // there.
        const fs::path copy = folder / program;
        if (!fs::exists(copy))
            fs::copy_file("/usr/bin/flock", copy);
        // Its command outlives a killed holder: its output goes to a file, not to the test's.
        const pid_t pid = startProgram({copy.string(), lockFile.string(), "sleep", seconds},
                                       folder / "out", folder / "err");
        holders.push_back(pid);
        // Until it has the file open.
        for (int i = 0; i < 200 && !lockTaken(); ++i)
            std::this_thread::sleep_for(10ms);
        return pid;
    }
    bool lockTaken() const
    {
        // A separate open of the file, so its lock conflicts with the holder's. If the lock is
        // free it is taken for a moment and given up when fd closes.
        const UniqueFd fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
        return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    }
    bool wait(std::chrono::milliseconds longest, const std::stop_token& stop = {})
    {
        return waitWhileHolding(
            lockFile, longest, [this] { ++found; }, stop);
    }

    TemporaryDirectory folder;
    fs::path lockFile = folder / "workspace.lock";
    std::vector<pid_t> holders;
    // Adds up over all waits of one test, which is why the last test expects 2 after two waits.
    int found = 0;
};

TEST_F(LockHolderTest, WaitsForTheKeeperThatHoldsTheFileUntilItEnds)
{
    // Ends after 0.6 s, far below the 10 s allowed, so returning within 5 s shows that the
    // holder's end was noticed.
    hold(platform::KeeperWait::keeperProgram, "0.6");
    ASSERT_TRUE(lockTaken());
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait(10s));
    EXPECT_EQ(found, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    EXPECT_FALSE(lockTaken());
}

TEST_F(LockHolderTest, NobodyOrAnotherProgramHoldingItIsNoKeeper)
{
    EXPECT_FALSE(wait(1s));
    hold("kelda-halcyon", "5");
    ASSERT_TRUE(lockTaken());
    // The lock is taken this time, but by a program with another name, so the wait is refused and
    // the callback is not called.
    EXPECT_FALSE(wait(1s));
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(waitWhileHolding(folder / "missing.lock", 1s, [] {}, {}));
}

TEST_F(LockHolderTest, AKeeperThatStaysIsWaitedForAtMostTheLongestOrUntilStopped)
{
    hold(platform::KeeperWait::keeperProgram, "5");
    const auto begun = std::chrono::steady_clock::now();
    // True although the keeper still holds the lock: running out of time does not change the
    // result, so a caller cannot take true to mean that the file is free.
    EXPECT_TRUE(wait(300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
    EXPECT_TRUE(lockTaken());

    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto stopped = std::chrono::steady_clock::now();
    // A stop request gives true as well, since the keeper had been found before the wait was cut
    // short.
    EXPECT_TRUE(wait(30s, stop.get_token()));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    EXPECT_EQ(found, 2);
}

} // namespace
} // namespace halcyon::test
