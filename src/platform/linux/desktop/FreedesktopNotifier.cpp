#include "platform/linux/desktop/FreedesktopNotifier.h"

#include <utility>

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace halcyon::platform {

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QString applicationName,
                                         QString desktopEntry)
    : bus_(std::move(bus))
    , applicationName_(std::move(applicationName))
    , desktopEntry_(std::move(desktopEntry))
{}

void FreedesktopNotifier::notify(const QString& summary, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntry_}};
    call << applicationName_ << 0U << desktopEntry_ << summary << body << QStringList() << hints
         << -1;
    // No reply is awaited: the main thread never waits on the bus, and a missing service only
    // means the notice is not shown.
    bus_.send(call);
}

} // namespace halcyon::platform
