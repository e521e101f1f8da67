#include "StallMeter.h"

#include <algorithm>

namespace halcyon::bench {

namespace {
constexpr int periodMs = 10;
}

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
    clock_.start();
    last_ = clock_.nsecsElapsed();
    timer_.start();
}

void StallMeter::stop()
{
    tick();
    timer_.stop();
}

void StallMeter::tick()
{
    const qint64 now = clock_.nsecsElapsed();
    const qint64 late = now - last_ - qint64{periodMs} * 1000000;
    if (late > longest_) {
        longest_ = late;
        if (describe_)
            context_ = describe_();
    }
    last_ = now;
}

} // namespace halcyon::bench
