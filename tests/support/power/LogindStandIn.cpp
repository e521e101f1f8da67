/*
 * Runs a private dbus-daemon and answers on it under the login manager's name. The constructor
 * starts the daemon, reads the address it prints and registers this object there;
 * clientConnection() then gives the code under test its own way onto the same bus. An inhibitor is
 * the write end of a pipe whose read end stays here, so a hang-up on the read end shows that the
 * client let go.
 */
#include "support/power/LogindStandIn.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusMessage>

namespace halcyon::test {
namespace {
QString busName()
{
    return QStringLiteral("stand-in-logind");
}
} // namespace

LogindStandIn::LogindStandIn()
{
    // fork and exec rather than QProcess: Qt starts its children in a way ThreadSanitizer cannot
    // follow, and its runtime then takes the whole test process for a forked child.
    int output[2];
    // Both ends close on exec. The child keeps only the copy that dup2 puts on its standard
    // output, which does not inherit the flag.
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for dbus-daemon");
    const UniqueFd readEnd(output[0]);
    UniqueFd writeEnd(output[1]);
    daemon_ = ::fork();
    if (daemon_ < 0)
        throw std::runtime_error("dbus-daemon did not start");
    if (daemon_ == 0) {
        ::dup2(writeEnd.get(), STDOUT_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // With this copy closed, a daemon that exits early brings end of file, so the read below
    // returns 0 and the constructor throws.
    writeEnd.reset();
    std::string line;
    for (char c = 0; line.find('\n') == std::string::npos;) {
        // One byte at a time until the newline that ends the address. The 5000 ms limit applies to
        // each byte, not to the whole line.
        pollfd ready{readEnd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1 || ::read(readEnd.get(), &c, 1) != 1)
            throw std::runtime_error("dbus-daemon did not start");
        line += c;
    }
    address_ = QString::fromStdString(line).trimmed();

    QDBusConnection bus = QDBusConnection::connectToBus(address_, busName());
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.login1")) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        throw std::runtime_error("the stand-in could not take its name");
}

LogindStandIn::~LogindStandIn()
{
    // Qt keeps named connections until they are disconnected by name. They are closed while the
    // daemon still runs, and waitpid then leaves no zombie behind.
    for (const QString& client : clients_)
        QDBusConnection::disconnectFromBus(client);
    QDBusConnection::disconnectFromBus(busName());
    ::kill(daemon_, SIGKILL);
    ::waitpid(daemon_, nullptr, 0);
}

QDBusConnection LogindStandIn::clientConnection()
{
    // Numbered from client-0. A distinct name matters because Qt hands back the existing
    // connection when a name is used again.
    clients_.append(QStringLiteral("client-%1").arg(clients_.size()));
    return QDBusConnection::connectToBus(address_, clients_.back());
}

QDBusUnixFileDescriptor LogindStandIn::Inhibit(const QString& what, const QString&, const QString&,
                                               const QString& mode)
{
    ++inhibitCalls_;
    if (shuttingDown_) {
        // The error is the reply; the empty descriptor returned after it is not sent.
        sendErrorReply(QStringLiteral("org.freedesktop.login1.OperationInProgress"),
                       QStringLiteral("The operation inhibition has been requested for is "
                                      "already running"));
        return {};
    }
    if (what != QStringLiteral("shutdown") || mode != QStringLiteral("delay")) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unexpected inhibitor"));
        return {};
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2");
    // Replaces the read end of any earlier inhibitor, so only the latest one is tracked.
    lockReadEnd_.reset(ends[0]);
    // Closed on return, which leaves the reply's copies as the open write ends. Were this one
    // kept, the hang-up would not come when the client closes its own.
    const UniqueFd writeEnd(ends[1]);
    return QDBusUnixFileDescriptor(writeEnd.get()); // keeps a copy of its own
}

bool LogindStandIn::inhibitorReleased() const
{
    // A timeout of 0 makes this a look at the present moment, so callers have to wait or ask again
    // themselves.
    pollfd entry{lockReadEnd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP) != 0;
}

void LogindStandIn::announcePowerOff(bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForShutdown"));
    // True says a power-off is about to begin, false that it is over. Sending it does not make
    // Inhibit() refuse; refuseInhibitors() does that.
    signal << starting;
    QDBusConnection(busName()).send(signal);
}

} // namespace halcyon::test
