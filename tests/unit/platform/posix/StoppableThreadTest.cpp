/*
 * Checks a thread whose body sleeps in a waiter until a descriptor is ready, a timeout passes,
 * someone wakes it or it is told to stop. The bodies loop while the wait returns true; false means
 * stop. Counters shared with the test thread are atomic.
 */
#include "platform/posix/StoppableThread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <unistd.h>

namespace halcyon::platform {
namespace {

TEST(StoppableThreadTest, StopEndsABodyThatWaitsWithoutLimit)
{
    std::atomic<int> waitsEnded = 0;
    std::atomic<bool> sawStop = false;
    StoppableThread thread;
    thread.start("test-stop", [&](const StoppableThread::Waiter& waiter) {
        // No descriptors and no time limit: nothing but the stop can end this wait, so the counter
        // must stay 0.
        while (waiter.wait({}, -1))
            ++waitsEnded;
        sawStop = waiter.stopRequested();
    });
    // This may come before the body has begun, yet the body must still run and see the request.
    thread.stop();
    EXPECT_FALSE(thread.running());
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(waitsEnded, 0);
    thread.stop(); // again: nothing to do
}

TEST(StoppableThreadTest, ReportsReadyDescriptorsAndWakesWithoutStopping)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Declared before the thread, so both ends stay open for as long as its body may use them.
    const UniqueFd readEnd(pipeEnds[0]);
    const UniqueFd writeEnd(pipeEnds[1]);
    std::atomic<int> readable = 0;
    std::atomic<int> woken = 0;
    StoppableThread thread;
    thread.start("test-ready", [&](const StoppableThread::Waiter& waiter) {
        pollfd fd{readEnd.get(), POLLIN, 0};
        while (waiter.wait({&fd, 1})) {
            if (fd.revents & POLLIN) {
                char c = 0;
                // The byte must be taken out, or the pipe stays readable and the next wait returns
                // at once.
                std::ignore = ::read(readEnd.get(), &c, 1);
                ++readable;
            } else {
                ++woken;
            }
        }
    });
    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
    while (readable == 0)
        std::this_thread::yield();
    // Sent only after the byte was counted. If both met in one wait, the body would count just the
    // readable pipe and the loop below would not end.
    thread.wake();
    while (woken == 0)
        std::this_thread::yield();
    thread.stop();
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(woken, 1);
}

TEST(StoppableThreadTest, ATimeoutEndsTheWaitAndAStoppedThreadStartsAgain)
{
    StoppableThread thread;
    std::atomic<int> timeouts = 0;
    for (int run = 0; run < 2; ++run) {
        thread.start("test-again", [&](const StoppableThread::Waiter& waiter) {
            while (waiter.wait({}, 1))
                ++timeouts;
        });
        // The count is not reset between runs: the first waits for 2 timeouts, the second for 4 in
        // total.
        while (timeouts < 2 * (run + 1))
            std::this_thread::yield();
        thread.stop();
    }
    // There is no stop between the two starts, so the second must throw.
    EXPECT_THROW(
        {
            thread.start("one", [](const StoppableThread::Waiter& w) { w.wait({}); });
            thread.start("two", [](const StoppableThread::Waiter&) {});
        },
        std::logic_error);
}

} // namespace
} // namespace halcyon::platform
