#include "core/common/HeldFile.h"

#include "support/TemporaryDirectory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

// Whether path names the very file open at fd, and that file has not been removed.
bool namesOpenFile(const fs::path& path, int fd)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

// A sweep that removes every unheld file of folder, over and over, until stopped.
class Sweeper {
public:
    explicit Sweeper(fs::path folder)
        : thread_([this, folder = std::move(folder)] {
            while (!done_) {
                std::error_code error;
                for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
                     entries.increment(error))
                    removeIfUnheld(entries->path());
            }
        })
    {}
    ~Sweeper()
    {
        done_ = true;
        thread_.join();
    }
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

private:
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// A sweep can open a new file between its creation and its creator's lock, lock it first and
// remove it: the creator must then notice and start again, never keep a file that is gone.
TEST(HeldFile, ACreatorRacingSweepsAlwaysEndsWithALiveFileOfItsOwn)
{
    test::TemporaryDirectory folder;
    int lost = 0;
    {
        const Sweeper first(folder.path());
        const Sweeper second(folder.path());
        for (int i = 0; i < 6000; ++i) {
            const HeldTemporary held = createHeldTemporary((folder / ".disk.raw-").string(), 0600);
            if (!namesOpenFile(held.path, held.descriptor.get()))
                ++lost;
            ::unlink(held.path.c_str());
        }
    }
    EXPECT_EQ(lost, 0);
}

// Holders taking one lock file while sweeps remove it: a holder must never keep a lock on a
// file that a sweep removed while another holder takes the new one under the same name.
TEST(HeldFile, HoldersOfOneLockFileRacingSweepsNeverHoldItAtOnce)
{
    test::TemporaryDirectory folder;
    const fs::path lock = folder / "download.lock";
    std::atomic<int> holders = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> stale = 0;
    {
        const Sweeper sweeper(folder.path());
        std::vector<std::thread> threads;
        threads.reserve(3);
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 3000; ++i) {
                    const auto held = tryHoldLockFile(lock);
                    if (!held)
                        continue;
                    if (++holders > 1)
                        ++overlaps;
                    if (!namesOpenFile(lock, held->get()))
                        ++stale;
                    std::this_thread::yield();
                    --holders;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(stale, 0);
}

} // namespace
} // namespace halcyon
