/*
 * Hands numbered parts from the threads that take them to the one that follows them, under one
 * mutex. take() appends, wait() blocks until a number exists and retire() drops from the front, so
 * parts_[i] is part first_ + i.
 */
#include "core/template/PartSchedule.h"

namespace halcyon {

PartSchedule::PartSchedule(int fd, std::uint64_t start)
    : finder_(fd, start)
    , start_(start)
{}

std::optional<PartSchedule::Part> PartSchedule::take(std::size_t inflater)
{
    const std::lock_guard lock(mutex_);
    if (stopped_ || exhausted_)
        return std::nullopt;
    // The finder looks only past start_, so part 0 is supplied here.
    const std::optional<std::uint64_t> start = next_ == 0 ? start_ : finder_.next();
    if (!start) {
        exhausted_ = true;
        changed_.notify_all();
        return std::nullopt;
    }
    parts_.push_back({next_++, *start, inflater});
    changed_.notify_all();
    return parts_.back();
}

std::optional<PartSchedule::Part> PartSchedule::wait(std::uint64_t number)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || exhausted_ || number < next_; });
    // Parts taken before a stop or exhaustion are still returned.
    if (number >= next_ || number < first_)
        return std::nullopt;
    return parts_[number - first_];
}

void PartSchedule::retire(std::uint64_t number)
{
    const std::lock_guard lock(mutex_);
    while (first_ <= number && !parts_.empty()) {
        parts_.pop_front();
        ++first_;
    }
}

void PartSchedule::stop()
{
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

} // namespace halcyon
