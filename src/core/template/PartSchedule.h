#pragma once

#include "core/template/GzipMemberFinder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace halcyon {

// The gzip stream cut into parts, one per decoder run: part 0 from the stream's start, each
// later one from the next offset that may start a member. Inflating threads take the parts in
// order; the digesting thread follows them in the same order and keeps a part only if it
// starts where the part before it stopped (a chance match inside compressed data does not,
// and is dropped). Thread-safe.
class PartSchedule {
public:
    struct Part {
        std::uint64_t number = 0;
        std::uint64_t start = 0;
        std::size_t inflater = 0;
    };

    PartSchedule(int fd, std::uint64_t start);

    // The next part, for the given inflating thread; nothing once every offset has been handed
    // out or the schedule is stopped.
    std::optional<Part> take(std::size_t inflater);
    // Waits until the part has been taken; nothing if it never will be.
    std::optional<Part> wait(std::uint64_t number);
    // The digesting thread is done with the part and those before it: forgets them.
    void retire(std::uint64_t number);
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    GzipMemberFinder finder_; // guarded by mutex_
    const std::uint64_t start_;
    std::deque<Part> parts_;  // guarded by mutex_; from first_ to next_
    std::uint64_t first_ = 0; // guarded by mutex_
    std::uint64_t next_ = 0;  // guarded by mutex_
    bool exhausted_ = false;  // guarded by mutex_
    bool stopped_ = false;    // guarded by mutex_
};

} // namespace halcyon
