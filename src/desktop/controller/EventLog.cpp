/*
 * Each append marks the joined text stale, and text() rebuilds it on the next call, so many
 * appends cost one join.
 */
#include "desktop/controller/EventLog.h"

#include <QTime>

namespace halcyon {

QString EventLog::append(const QString& message)
{
    QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                   QStringLiteral("  ") + message + QLatin1Char('\n');
    lines_.push_back(line);
    // One line came in, so one pop restores the bound.
    if (lines_.size() > maximumLines)
        lines_.pop_front();
    textCurrent_ = false;
    return line;
}

const QString& EventLog::text() const
{
    if (!textCurrent_) {
        text_.clear();
        for (const QString& line : lines_)
            text_ += line;
        textCurrent_ = true;
    }
    return text_;
}

} // namespace halcyon
