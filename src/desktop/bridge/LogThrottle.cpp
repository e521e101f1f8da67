/*
 * Limits log lines by remembering, for each kind of event, when a line last went out and how many
 * events were held since. report() either logs at once or adds to the held count. One single-shot
 * timer shared by the kinds runs flush(), which logs the counts that are due, drops quiet kinds
 * and restarts the timer for the earliest window end.
 */
#include "desktop/bridge/LogThrottle.h"

namespace halcyon {
namespace {
using Clock = std::chrono::steady_clock;
} // namespace

LogThrottle::LogThrottle(std::function<void(const QString&)> log, std::chrono::milliseconds window,
                         QObject* parent)
    : QObject(parent)
    , log_(std::move(log))
    , window_(window)
{
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &LogThrottle::flush);
}

QString LogThrottle::summary(const Kind& kind) const
{
    const auto seconds = std::chrono::duration<double>(window_).count();
    return kind.lastLine +
           QStringLiteral("（%1 秒内又有 %2 次）").arg(seconds, 0, 'g', 3).arg(kind.held);
}

void LogThrottle::report(const QString& kindName, const QString& line, int count)
{
    const auto now = Clock::now();
    auto [entry, added] = kinds_.try_emplace(kindName);
    Kind& kind = entry->second;
    if (!added && now - kind.passed < window_) {
        kind.held += count;
        kind.lastLine = line;
        // A running timer is left alone, since flush() works out the next due time over the
        // remembered kinds itself.
        if (!flushTimer_.isActive())
            flushTimer_.start(
                window_ - std::chrono::duration_cast<std::chrono::milliseconds>(now - kind.passed));
        return;
    }
    if (kind.held > 0)
        log_(summary(kind)); // its window ended before the timer came round
    kind.passed = now;
    // The line logged below stands for one event, so with a count of 5 the other four are held for
    // the summary.
    kind.held = count - 1;
    kind.lastLine = line;
    log_(line);
    if (!flushTimer_.isActive())
        flushTimer_.start(window_);
}

void LogThrottle::flush()
{
    const auto now = Clock::now();
    auto next = window_;
    for (auto entry = kinds_.begin(); entry != kinds_.end();) {
        Kind& kind = entry->second;
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - kind.passed);
        if (age < window_) {
            // With a 1000 ms window and kinds aged 300 and 800 ms, next becomes 700 and then 200.
            next = std::min(next, window_ - age);
            ++entry;
        } else if (kind.held > 0) {
            log_(summary(kind));
            // The summary counts as this kind's line, so a new window starts with it.
            kind.passed = now;
            kind.held = 0;
            ++entry;
        } else {
            entry = kinds_.erase(entry); // quiet for a whole window: a new event logs at once
        }
    }
    // Runs while any kind is remembered, so quiet kinds are forgotten and counts go out.
    if (!kinds_.empty())
        flushTimer_.start(std::max(next, std::chrono::milliseconds(1)));
}

} // namespace halcyon
