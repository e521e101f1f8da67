#include "desktop/app/SingleInstance.h"

#include "core/common/ErrorDescription.h"
#include "platform/UserPaths.h"
#include "platform/linux/InstanceLock.h"

#include <algorithm>
#include <cstring>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

namespace halcyon {
namespace {

Q_LOGGING_CATEGORY(instanceLog, "halcyon.app")

constexpr const char* request = "activate";
constexpr const char* reply = "ok\n";
// Tokens are short opaque words; anything else is not passed on.
constexpr qsizetype tokenLimit = 1024;

QString tokenIn(const QByteArray& line)
{
    const QByteArray token = line.mid(qsizetype(std::strlen(request))).trimmed();
    const bool word =
        std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    return word && token.size() <= tokenLimit ? QString::fromLatin1(token) : QString();
}

} // namespace

SingleInstance::SingleInstance(const std::string& identifier, QObject* parent)
    : QObject(parent)
    , identifier_(identifier + ".window")
    , socket_(platform::runtimeDirectory() / identifier_)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = server_.nextPendingConnection())
            answer(connection);
    });
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim()
{
    try {
        // The window's lock is taken here only: a registry of its own.
        lock_ = platform::InstanceLockRegistry(platform::runtimeDirectory()).acquire(identifier_);
    } catch (...) {
        // No runtime folder to meet in: this copy runs on its own.
        qCWarning(instanceLog) << "no single-instance lock, this copy runs on its own:"
                               << describeError(std::current_exception()).c_str();
        return Claim::first;
    }
    if (!lock_)
        return Claim::another;
    const QString path = QString::fromStdString(socket_.string());
    // Holding the lock, any socket file there is a crashed copy's.
    QLocalServer::removeServer(path);
    server_.listen(path); // without it later starts cannot find this copy, nothing more
    return Claim::first;
}

void SingleInstance::answer(QLocalSocket* connection)
{
    connection->setParent(this);
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, connection, [this, connection] {
        if (!connection->canReadLine())
            return;
        const QByteArray line = connection->readLine();
        if (line == QByteArray(request) + '\n' || line.startsWith(QByteArray(request) + ' ')) {
            connection->write(reply);
            connection->flush(); // the answer goes before the window work of activated
            Q_EMIT activated(tokenIn(line));
        }
        connection->disconnectFromServer();
    });
}

bool SingleInstance::activateOther(const QString& activationToken,
                                   std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    const QString path = QString::fromStdString(socket_.string());
    QLocalSocket socket;
    // The first copy may be between taking its lock and listening.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    QByteArray line(request);
    if (!activationToken.isEmpty())
        line += ' ' + activationToken.toLatin1();
    socket.write(line + '\n');
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == reply;
}

} // namespace halcyon
