#include "platform/linux/power/LogindPowerOffMonitor.h"

#include "support/power/LogindStandIn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace halcyon::platform {
namespace {

// Runs the event loop until condition holds or five seconds pass.
bool eventually(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met in the last pass before the deadline still counts.
    return condition();
}

class LogindPowerOffMonitorTest : public testing::Test {
protected:
    // QCoreApplication keeps references to these, so they are declared before it and destroyed
    // after it.
    int argc_ = 1;
    char name_[8] = "monitor";
    char* argv_[1] = {name_};
    QCoreApplication application_{argc_, argv_};
    test::LogindStandIn logind_;
};

TEST_F(LogindPowerOffMonitorTest, HoldsADelayLockUntilReleasedAndAnnouncesThePowerOffOnce)
{
    LogindPowerOffMonitor monitor(logind_.clientConnection());
    int announced = 0;
    monitor.start([&] { ++announced; });

    // The lock is granted by a reply over the bus, so it is not there yet when start returns.
    ASSERT_TRUE(eventually([&] { return monitor.inhibiting(); }));
    EXPECT_EQ(logind_.inhibitCalls(), 1);
    ASSERT_TRUE(eventually([&] { return monitor.delayLimit().has_value(); }));
    EXPECT_EQ(*monitor.delayLimit(), std::chrono::milliseconds(5000));
    EXPECT_FALSE(logind_.inhibitorReleased());

    logind_.announcePowerOff(true);
    logind_.announcePowerOff(true);
    ASSERT_TRUE(eventually([&] { return announced > 0; }));
    // One more pass gives a wrong second callback the chance to show.
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, 1);

    monitor.release();
    EXPECT_TRUE(eventually([&] { return logind_.inhibitorReleased(); }));
}

TEST_F(LogindPowerOffMonitorTest, APowerOffAlreadyUnderWayIsAnnouncedAtStart)
{
    logind_.refuseInhibitors();
    LogindPowerOffMonitor monitor(logind_.clientConnection());
    bool announced = false;
    monitor.start([&] { announced = true; });
    EXPECT_TRUE(eventually([&] { return announced; }));
    EXPECT_FALSE(monitor.inhibiting());
}

TEST_F(LogindPowerOffMonitorTest, ACancelledPowerOffTakesANewLock)
{
    LogindPowerOffMonitor monitor(logind_.clientConnection());
    int announced = 0;
    monitor.start([&] { ++announced; });
    ASSERT_TRUE(eventually([&] { return monitor.inhibiting(); }));
    logind_.announcePowerOff(true);
    ASSERT_TRUE(eventually([&] { return announced == 1; }));
    // The cancellation ends the first power-off, so the next announcement is a new one and is
    // reported again, unlike a mere repeat.
    logind_.announcePowerOff(false);
    logind_.announcePowerOff(true);
    EXPECT_TRUE(eventually([&] { return announced == 2; }));
}

TEST(LogindPowerOffMonitorWithoutBus, DoesNothing)
{
    int argc = 1;
    char name[8] = "monitor";
    char* argv[1] = {name};
    QCoreApplication application(argc, argv);
    // There is no socket at this address, so the monitor gets a connection that is not open.
    LogindPowerOffMonitor monitor(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent"), QStringLiteral("x")));
    bool announced = false;
    monitor.start([&] { announced = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(announced);
    EXPECT_FALSE(monitor.inhibiting());
    EXPECT_FALSE(monitor.delayLimit().has_value());
}

} // namespace
} // namespace halcyon::platform
