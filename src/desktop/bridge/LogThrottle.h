#pragma once

#include <chrono>
#include <functional>
#include <map>

#include <QObject>
#include <QString>
#include <QTimer>

namespace halcyon {

// Keeps a flood of events of one kind from flooding the log: an event's line is passed on at
// once when no event of its kind was within the last window; later ones are only counted, and
// the count goes out in one line (with the last of their lines) when the window ends. So each
// kind gives at most one line per window. Main thread only.
class LogThrottle : public QObject {
    Q_OBJECT

public:
    explicit LogThrottle(std::function<void(const QString&)> log,
                         std::chrono::milliseconds window = std::chrono::seconds(1),
                         QObject* parent = nullptr);

    // Reports count events of kind; line is what the log says of them.
    void report(const QString& kind, const QString& line, int count = 1);

private:
    struct Kind {
        std::chrono::steady_clock::time_point passed;
        QString lastLine;
        int held = 0;
    };

    void flush();
    QString summary(const Kind& kind) const;

    std::function<void(const QString&)> log_;
    std::chrono::milliseconds window_;
    std::map<QString, Kind> kinds_;
    QTimer flushTimer_;
};

} // namespace halcyon
