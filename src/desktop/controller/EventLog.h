#pragma once

#include <cstddef>
#include <deque>

#include <QString>

namespace halcyon {

// The controller's event log: "HH:mm:ss  message\n" per event, in memory only. It keeps the
// last maximumLines lines, dropping the oldest, so a flood of events costs bounded memory.
class EventLog {
public:
    static constexpr std::size_t maximumLines = 2000;

    // Appends the line for message at the current time of day; returns that line.
    QString append(const QString& message);
    // The whole log, oldest line first; every line ends in a line feed.
    const QString& text() const;

private:
    std::deque<QString> lines_;
    // Built on demand: a view that follows the appended lines never pays for the joining.
    mutable QString text_;
    mutable bool textCurrent_ = true;
};

} // namespace halcyon
