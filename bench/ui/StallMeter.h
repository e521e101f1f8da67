#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace halcyon::bench {

// A 10 ms timer on the main thread that notes how late each tick comes: the longest lateness
// is the longest time the event loop could not answer. On a busy machine part of that lateness
// is the scheduler's; the main thread's own processor time between two ticks is the work that
// held the loop, whatever else the machine does.
class StallMeter final : public QObject {
    Q_OBJECT

public:
    explicit StallMeter(QObject* parent = nullptr);

    void start();
    void stop();
    // The longest lateness since start(), in milliseconds.
    double longestStallMs() const { return static_cast<double>(longest_) / 1e6; }
    // What describe() said right after the longest stall (for example the status shown).
    const QString& longestStallContext() const { return context_; }
    // The most processor time the main thread spent between two ticks, in milliseconds.
    double longestWorkMs() const { return static_cast<double>(longestWork_) / 1e6; }
    const QString& longestWorkContext() const { return workContext_; }
    void setDescribe(std::function<QString()> describe) { describe_ = std::move(describe); }

private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    QString context_;
    qint64 lastWork_ = 0;
    qint64 longestWork_ = 0;
    QString workContext_;
    std::function<QString()> describe_;
};

} // namespace halcyon::bench
