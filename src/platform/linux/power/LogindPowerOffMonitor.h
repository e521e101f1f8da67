#pragma once

#include "platform/power/PowerOffMonitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace halcyon::platform {

// The system's login manager on the system bus: a delay inhibitor for "shutdown" is taken at
// start and held until release(); PrepareForShutdown(true) announces the power-off. Without a
// system bus (or a login manager on it) nothing is announced and everything else works.
class LogindPowerOffMonitor final : public QObject, public PowerOffMonitor {
    Q_OBJECT

public:
    // bus: the system bus in the application; a private bus in tests.
    explicit LogindPowerOffMonitor(QDBusConnection bus, QObject* parent = nullptr);

    void start(std::function<void()> poweringOff) override;
    std::optional<std::chrono::milliseconds> delayLimit() const override { return delayLimit_; }
    void release() override;

    // Whether the inhibitor is held now.
    bool inhibiting() const { return lock_.isValid(); }

private Q_SLOTS:
    void prepareForShutdown(bool starting);

private:
    void takeInhibitor();
    void readDelayLimit();
    void announce();

    QDBusConnection bus_;
    std::function<void()> poweringOff_;
    QDBusUnixFileDescriptor lock_;
    std::optional<std::chrono::milliseconds> delayLimit_;
    bool released_ = false;
    bool announced_ = false;
};

} // namespace halcyon::platform
