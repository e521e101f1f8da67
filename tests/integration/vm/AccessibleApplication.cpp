/*
 * Drives another process's user interface over D-Bus. A public query polls through waitFor, and
 * each round walks the element tree afresh with find, which first has connect locate the
 * application. Until the bus, the application or the element is there, a round just fails and the
 * next one tries again. The accessibility bus connection and the application's bus name are kept
 * once found, so later rounds go straight to the walk.
 */
#include "AccessibleApplication.h"

#include <thread>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace halcyon::test {
namespace {

QString accessibleInterface()
{
    return QStringLiteral("org.a11y.atspi.Accessible");
}

QString rootPath()
{
    return QStringLiteral("/org/a11y/atspi/accessible/root");
}
// Numbers the connection names, because Qt hands back the existing connection when connectToBus is
// given a name already in use. The constructor raises it once and uses it twice: the first object
// gets test-session-1 and test-accessibility-1.
int connections = 0;

} // namespace

AccessibleApplication::AccessibleApplication(const QString& sessionBus, qint64 pid)
    : pid_(pid)
    , sessionName_(QStringLiteral("test-session-%1").arg(++connections))
    , accessibilityName_(QStringLiteral("test-accessibility-%1").arg(connections))
{
    session_ = QDBusConnection::connectToBus(sessionBus, sessionName_);
}

AccessibleApplication::~AccessibleApplication()
{
    // Qt closes a named connection only when the last QDBusConnection referring to it is gone, so
    // both copies are dropped before the names are disconnected.
    accessibility_.reset();
    session_.reset();
    QDBusConnection::disconnectFromBus(accessibilityName_);
    QDBusConnection::disconnectFromBus(sessionName_);
}

bool AccessibleApplication::connect()
{
    if (!service_.isEmpty())
        return true;
    // Kept apart from service_: if the bus is reachable but the application is not listed yet, the
    // next call repeats only the listing below.
    if (!accessibility_) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = session_->call(call);
        if (!address.isValid())
            return false;
        auto bus = QDBusConnection::connectToBus(address.value(), accessibilityName_);
        if (!bus.isConnected())
            return false;
        accessibility_ = bus;
    }
    // The registry lists every application on the bus; this one is the name its process owns.
    const QDBusMessage children = accessibility_->call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), rootPath(),
                                       accessibleInterface(), QStringLiteral("GetChildren")));
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
        return false;
    // The reply is an array of (bus name, object path) structures, which QDBusArgument reads in
    // order, each level between its begin and end calls.
    const auto list = children.arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        // The lookup fails for a name that has left the bus since the listing; such an entry is
        // passed over.
        const QDBusReply<uint> owner = accessibility_->interface()->servicePid(service);
        if (owner.isValid() && owner.value() == static_cast<uint>(pid_))
            service_ = service;
    }
    list.endArray();
    return !service_.isEmpty();
}

// Walks the tree depth first from the application's root, using a stack instead of recursion, and
// returns the first element that matches accepts. With children A and B, B and all below it are
// visited before A. An element whose name cannot be read is not offered to matches, but its
// children still are.
std::optional<AccessibleApplication::Element>
AccessibleApplication::find(const std::function<bool(const QString&, const Element&)>& matches)
{
    if (!connect())
        return std::nullopt;
    std::vector<Element> pending = {{service_, rootPath()}};
    while (!pending.empty()) {
        const Element element = pending.back();
        pending.pop_back();
        QDBusMessage get = QDBusMessage::createMethodCall(
            element.service, element.path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << accessibleInterface() << QStringLiteral("Name");
        const QDBusReply<QDBusVariant> name = accessibility_->call(get);
        if (name.isValid() && matches(name.value().variant().toString(), element))
            return element;
        const QDBusMessage children = accessibility_->call(QDBusMessage::createMethodCall(
            element.service, element.path, accessibleInterface(), QStringLiteral("GetChildren")));
        // An element may vanish during the walk; that ends only its own branch.
        if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
            continue;
        const auto list = children.arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            // The child's own service is kept with its path, since a path means something only
            // together with the bus name that serves it.
            pending.push_back({service, path.path()});
        }
        list.endArray();
    }
    return std::nullopt;
}

bool AccessibleApplication::waitFor(const std::function<bool()>& done,
                                    std::chrono::milliseconds timeout)
{
    // The deadline is checked only between attempts, so a slow attempt can overrun it, and a
    // timeout of zero returns false without calling done. With 1000 ms and instant attempts, done
    // runs about five times.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

bool AccessibleApplication::press(const QString& name, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            const auto button = find([&](const QString& found, const Element& element) {
                // The name is compared first, so the extra role call is made only for elements
                // that carry it. Using accessibility_ here relies on find having connected before
                // it calls this.
                if (found != name)
                    return false;
                const QDBusReply<QString> role =
                    accessibility_->call(QDBusMessage::createMethodCall(
                        element.service, element.path, accessibleInterface(),
                        QStringLiteral("GetRoleName")));
                return role.isValid() && role.value() == QStringLiteral("push button");
            });
            if (!button)
                return false;
            QDBusMessage action = QDBusMessage::createMethodCall(
                button->service, button->path, QStringLiteral("org.a11y.atspi.Action"),
                QStringLiteral("DoAction"));
            // Actions are chosen by index; 0 is the button's first. A false or failed reply makes
            // waitFor search and press again.
            action << 0;
            const QDBusReply<bool> pressed = accessibility_->call(action);
            return pressed.isValid() && pressed.value();
        },
        timeout);
}

bool AccessibleApplication::shows(const QString& text, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            // A part of the name is enough here, in matching case, while press wants the whole
            // name.
            return find([&](const QString& found, const Element&) { return found.contains(text); })
                .has_value();
        },
        timeout);
}

} // namespace halcyon::test
