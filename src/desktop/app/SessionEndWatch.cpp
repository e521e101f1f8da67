/*
 * Turns a Quit event sent to the application object into a call of ending_.
 */
#include "desktop/app/SessionEndWatch.h"

#include <QEvent>

namespace halcyon {

SessionEndWatch::SessionEndWatch(QObject& application, std::function<void()> ending)
    : application_(application)
    , ending_(std::move(ending))
{
    application_.installEventFilter(this);
}

bool SessionEndWatch::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application also sees other objects' events, hence the receiver test.
    if (watched == &application_ && event->type() == QEvent::Quit) {
        ending_();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace halcyon
