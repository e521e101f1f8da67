#pragma once

#include "platform/desktop/DesktopNotifier.h"

#include <QDBusConnection>

namespace halcyon::platform {

// Notices through the session bus's org.freedesktop.Notifications service.
class FreedesktopNotifier final : public DesktopNotifier {
public:
    // applicationName and desktopEntry name the sender; the icon is the desktop entry's.
    FreedesktopNotifier(QDBusConnection bus, QString applicationName, QString desktopEntry);

    void notify(const QString& summary, const QString& body) override;

private:
    QDBusConnection bus_;
    QString applicationName_;
    QString desktopEntry_;
};

} // namespace halcyon::platform
