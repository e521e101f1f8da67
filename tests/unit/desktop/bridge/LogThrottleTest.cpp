/*
 * Reports a burst of one kind and a weighted report of another to a throttle with a 200 ms window,
 * then follows the log: the first line of each kind comes at once, the rest as one summary per
 * kind.
 */
#include "desktop/bridge/LogThrottle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottleTest, GivesEachKindOneLineAtOnceAndItsCountWhenTheWindowEnds)
{
    QStringList log;
    LogThrottle throttle([&log](const QString& line) { log << line; }, 200ms);
    for (int i = 0; i < 5; ++i)
        throttle.report(QStringLiteral("a"), QStringLiteral("A%1").arg(i));
    // The 3 counts as three occurrences: one is logged now as B, so the summary tells of 2 more.
    throttle.report(QStringLiteral("b"), QStringLiteral("B"), 3);
    EXPECT_EQ(log, (QStringList{QStringLiteral("A0"), QStringLiteral("B")}));

    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 4, 2000);
    EXPECT_TRUE(log.contains(QStringLiteral("A4（0.2 秒内又有 4 次）")));
    EXPECT_TRUE(log.contains(QStringLiteral("B（0.2 秒内又有 2 次）")));

    // A kind quiet for a whole window is logged at once again.
    QTest::qWait(500);
    throttle.report(QStringLiteral("a"), QStringLiteral("A5"));
    EXPECT_EQ(log.size(), 5);
    EXPECT_EQ(log.back(), QStringLiteral("A5"));
}

} // namespace
} // namespace halcyon
