#pragma once

#include <QString>

namespace halcyon::platform {

// Shows a short notice through the desktop (outside the application's window), for when the
// user has turned to something else while long work ran.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Fire and forget: a desktop without a notification service shows nothing.
    virtual void notify(const QString& summary, const QString& body) = 0;
};

} // namespace halcyon::platform
