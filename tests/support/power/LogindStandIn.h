#pragma once

#include "core/common/FileSystem.h"

#include <chrono>
#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

namespace halcyon::test {

// A private message bus with a login manager on it that hands out delay inhibitors and
// announces power-offs when told to.
class LogindStandIn final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
    Q_PROPERTY(qulonglong InhibitDelayMaxUSec READ inhibitDelayMaxUSec)

public:
    LogindStandIn();
    ~LogindStandIn() override;

    // A connection of the application's side to the private bus.
    QDBusConnection clientConnection();

    qulonglong inhibitDelayMaxUSec() const
    {
        return static_cast<qulonglong>(std::chrono::microseconds(inhibitDelayMax_).count());
    }
    // What the login manager says it waits for delay inhibitors (5 s unless set).
    void setInhibitDelayMax(std::chrono::milliseconds limit) { inhibitDelayMax_ = limit; }
    int inhibitCalls() const { return inhibitCalls_; }
    // Whether every copy of the last inhibitor handed out has been closed.
    bool inhibitorReleased() const;
    void refuseInhibitors() { shuttingDown_ = true; }
    void announcePowerOff(bool starting);

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);

private:
    pid_t daemon_ = -1;
    QString address_;
    QStringList clients_;
    UniqueFd lockReadEnd_;
    std::chrono::milliseconds inhibitDelayMax_{5000};
    int inhibitCalls_ = 0;
    bool shuttingDown_ = false;
};

} // namespace halcyon::test
