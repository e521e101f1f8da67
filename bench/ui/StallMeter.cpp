/*
 * Measures how long the event loop was held between two ticks of a periodic timer, once in wall
 * time and once in the thread's processor time. Starting clears both records and takes the first
 * readings; each tick compares new readings with the last ones and keeps the larger gaps with a
 * description. All calls belong on the thread being measured, because the processor clock is that
 * of the calling thread.
 */
#include "StallMeter.h"

#include <ctime>

namespace halcyon::bench {

namespace {
constexpr int periodMs = 10;

qint64 threadProcessorNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
} // namespace

StallMeter::StallMeter(QObject* parent)
    : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(periodMs);
    connect(&timer_, &QTimer::timeout, this, &StallMeter::tick);
}

void StallMeter::start()
{
    longest_ = 0;
    context_.clear();
    longestWork_ = 0;
    workContext_.clear();
    clock_.start();
    last_ = clock_.nsecsElapsed();
    lastWork_ = threadProcessorNanoseconds();
    timer_.start();
}

void StallMeter::stop()
{
    // A last tick by hand counts the stretch since the previous one, so a stall that runs up to
    // the stop is not lost.
    tick();
    timer_.stop();
}

void StallMeter::tick()
{
    const qint64 now = clock_.nsecsElapsed();
    // A tick 25 ms after the last is 15 ms late. An early one gives a negative value, which never
    // becomes the longest.
    const qint64 late = now - last_ - qint64{periodMs} * 1000000;
    if (late > longest_) {
        longest_ = late;
        if (describe_)
            context_ = describe_();
    }
    last_ = now;
    const qint64 work = threadProcessorNanoseconds();
    if (work - lastWork_ > longestWork_) {
        longestWork_ = work - lastWork_;
        if (describe_)
            workContext_ = describe_();
    }
    lastWork_ = work;
}

} // namespace halcyon::bench
