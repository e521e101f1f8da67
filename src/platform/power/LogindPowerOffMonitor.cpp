/*
 * Watches logind over D-Bus for a coming power-off and holds a delay inhibitor, a descriptor whose
 * closing lets the power-off proceed. Starting subscribes to the signal, then asks for the delay
 * limit and the lock, with both replies arriving later through callbacks. The signal and a lock
 * refused because a power-off is already under way lead to the same announcement, made once until
 * a cancellation resets it.
 */
#include "platform/power/LogindPowerOffMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>

namespace halcyon::platform {
namespace {

QString service()
{
    return QStringLiteral("org.freedesktop.login1");
}

QString path()
{
    return QStringLiteral("/org/freedesktop/login1");
}

QString manager()
{
    return QStringLiteral("org.freedesktop.login1.Manager");
}

// Asks asynchronously: the bus may be slow, and the main thread never waits on it.
template <typename Reply, typename Handler>
void callAsync(QDBusConnection& bus, QObject* context, const QDBusMessage& message, Handler handler)
{
    // Owned by context, so destroying the monitor also destroys the pending watcher and its
    // handler never runs on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, handler = std::move(handler)] {
                         // Deferred because the watcher is still emitting the signal that runs
                         // this lambda.
                         watcher->deleteLater();
                         handler(Reply(*watcher));
                     });
}

} // namespace

LogindPowerOffMonitor::LogindPowerOffMonitor(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{}

void LogindPowerOffMonitor::start(std::function<void()> poweringOff)
{
    poweringOff_ = std::move(poweringOff);
    if (!bus_.isConnected())
        return;
    // Subscribed before the lock is requested, so a power-off that begins in between is still
    // noticed.
    bus_.connect(service(), path(), manager(), QStringLiteral("PrepareForShutdown"), this,
                 SLOT(prepareForShutdown(bool)));
    readDelayLimit();
    takeInhibitor();
}

void LogindPowerOffMonitor::takeInhibitor()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service(), path(), manager(), QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown") << QStringLiteral("岚桥澄明AI")
         << QStringLiteral("让工作台里的 Linux 先正常关机") << QStringLiteral("delay");
    callAsync<QDBusPendingReply<QDBusUnixFileDescriptor>>(
        bus_, this, call, [this](const QDBusPendingReply<QDBusUnixFileDescriptor>& reply) {
            if (reply.isError()) {
                // The power-off has begun already: nothing left to hold back, the guest
                // must go down now.
                if (reply.error().name() ==
                    QStringLiteral("org.freedesktop.login1.OperationInProgress"))
                    announce();
                else
                    qInfo("No shutdown inhibitor: %s", qUtf8Printable(reply.error().message()));
                return;
            }
            // release() may run while the request is pending; keeping this descriptor would then
            // hold up the power-off again.
            if (released_)
                return;
            lock_ = reply.value();
        });
}

void LogindPowerOffMonitor::readDelayLimit()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service(), path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << manager() << QStringLiteral("InhibitDelayMaxUSec");
    callAsync<QDBusPendingReply<QDBusVariant>>(
        bus_, this, call, [this](const QDBusPendingReply<QDBusVariant>& reply) {
            if (reply.isError())
                return;
            bool ok = false;
            const qulonglong microseconds = reply.value().variant().toULongLong(&ok);
            // Whole milliseconds, rounded down: 5000000 microseconds become 5000 ms. On an error
            // or a value that is not a number the limit stays as it was.
            if (ok)
                delayLimit_ = std::chrono::milliseconds(microseconds / 1000);
        });
}

void LogindPowerOffMonitor::prepareForShutdown(bool starting)
{
    if (starting) {
        announce();
        return;
    }
    // The power-off was cancelled: hold the next one back again.
    announced_ = false;
    // A lock still held covers the next power-off too, so a second one is not requested.
    if (!released_ && !lock_.isValid())
        takeInhibitor();
}

void LogindPowerOffMonitor::announce()
{
    if (announced_)
        return;
    // Set before the callback, so a call back into announce() from there returns at once.
    announced_ = true;
    if (poweringOff_)
        poweringOff_();
}

void LogindPowerOffMonitor::release()
{
    released_ = true;
    // The lock ends when the last copy of the descriptor is closed.
    lock_ = QDBusUnixFileDescriptor();
}

} // namespace halcyon::platform
