/*
 * Sends one desktop notice over a private D-Bus bus and checks what arrives. The test plays both
 * ends: it registers a small notification service under the well-known name and path, lets the
 * notifier call it, and runs the event loop until the service has recorded the call.
 */
#include "platform/linux/desktop/FreedesktopNotifier.h"

#include "support/power/LogindStandIn.h"

#include <gtest/gtest.h>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace halcyon::platform {
namespace {

// The desktop's notification service, as far as a sender sees it.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments the test looks at; the replaced id, the actions and the timeout of the call
    // are dropped.
    struct Notice {
        QString application;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    std::vector<Notice> notices;

public Q_SLOTS:
    // D-Bus finds this slot by its name and argument types, so the unused parameters must stay.
    uint Notify(const QString& application, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int)
    {
        notices.push_back({application, icon, summary, body, hints});
        // The count serves as the notice's id: 1 for the first, so never the reserved 0.
        return static_cast<uint>(notices.size());
    }
};

class FreedesktopNotifierTest : public testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv, so these members must be declared before
    // it and outlive it.
    int argc_ = 1;
    char name_[8] = "notices";
    char* argv_[1] = {name_};
    QCoreApplication application_{argc_, argv_};
    // A private message bus (the login manager on it plays no part here).
    test::LogindStandIn bus_;
};

TEST_F(FreedesktopNotifierTest, SendsTheNoticeToTheDesktopsNotificationService)
{
    NotificationService service;
    QDBusConnection serviceSide = bus_.clientConnection();
    // Name and object are both in place before the notice is sent, or the call would find no
    // receiver.
    ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           &service, QDBusConnection::ExportAllSlots));

    FreedesktopNotifier notifier(bus_.clientConnection(), QStringLiteral("岚桥澄明AI"),
                                 QStringLiteral("kelda-halcyon"));
    notifier.notify(QStringLiteral("模板导入失败"), QStringLiteral("模板压缩文件校验失败。"));

    const QDeadlineTimer deadline(5000);
    // The service lives on this thread, so its slot runs only while events are processed. The
    // deadline turns a lost call into a failure instead of a hang.
    while (service.notices.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(service.notices.size(), 1u);
    EXPECT_EQ(service.notices[0].application, QStringLiteral("岚桥澄明AI"));
    EXPECT_EQ(service.notices[0].icon, QStringLiteral("kelda-halcyon"));
    EXPECT_EQ(service.notices[0].summary, QStringLiteral("模板导入失败"));
    EXPECT_EQ(service.notices[0].body, QStringLiteral("模板压缩文件校验失败。"));
    EXPECT_EQ(service.notices[0].hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("kelda-halcyon"));
}

} // namespace
} // namespace halcyon::platform

#include "FreedesktopNotifierTest.moc"
