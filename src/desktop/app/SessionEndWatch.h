#pragma once

#include <functional>

#include <QObject>

class QEvent;

namespace halcyon {

// Tells a real end of the X11 session from a checkpoint. The session manager's "save yourself"
// (Qt's commitDataRequest) comes for both: a checkpoint only saves state and the session goes
// on, so it never stops the guest. Only a session that really ends follows it with "die", which
// Qt delivers to the application as a Quit event; this filter takes that event, so that Qt does
// not close the window itself (which would ask the quit question with nobody there to answer),
// and calls ending instead. Main thread.
class SessionEndWatch final : public QObject {
public:
    // Watches application (the QCoreApplication instance) for as long as this object lives.
    SessionEndWatch(QObject& application, std::function<void()> ending);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject& application_;
    std::function<void()> ending_;
};

} // namespace halcyon
