#include "support/SanitizerCanary.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace halcyon::test {

void SanitizerCanary::OnTestEnd(const testing::TestInfo& /*test*/)
{
    // Two writes ordered by nothing but the mutex: this thread's first, the other one's after it
    // (the relaxed flag orders nothing for the sanitizer), so a lock it missed here shows as a
    // race found on the other thread, whose reports it still gives.
    std::mutex mutex;
    int writes = 0;
    std::atomic<bool> written = false;
    std::thread other([&] {
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        const std::lock_guard guard(mutex);
        ++writes;
    });
    {
        const std::lock_guard guard(mutex);
        ++writes;
    }
    written.store(true, std::memory_order_relaxed);
    other.join();
}

void SanitizerCanary::install()
{
#ifdef HALCYON_THREAD_SANITIZER
    testing::UnitTest::GetInstance()->listeners().Append(new SanitizerCanary);
#endif
}

} // namespace halcyon::test
