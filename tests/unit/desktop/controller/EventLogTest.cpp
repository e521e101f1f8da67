/*
 * Records 2005 lines in a row and checks that the controller's log keeps the newest 2000, while
 * both of its log signals fire once for each line recorded, dropped ones included.
 */
#include "ControllerFixture.h"

#include <QSignalSpy>

namespace halcyon::test {
namespace {

class EventLogTest : public ControllerFixture {};

TEST_F(EventLogTest, KeepsTheLastTwoThousandLinesAndAnnouncesEachNewOne)
{
    QSignalSpy appended(controller.get(), &VMController::logAppended);
    QSignalSpy changed(controller.get(), &VMController::logChanged);
    for (int i = 1; i <= 2005; ++i)
        controller->record(QStringLiteral("第 %1 行").arg(i));

    const QStringList lines = controller->log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral("  第 6 行")));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("  第 2005 行")));
    EXPECT_TRUE(controller->log().endsWith(QLatin1Char('\n')));

    ASSERT_EQ(appended.count(), 2005);
    EXPECT_EQ(changed.count(), 2005);
    // The announced line is the log's new last line, line feed included.
    EXPECT_EQ(appended.last().at(0).toString(), lines.back() + QLatin1Char('\n'));
}

} // namespace
} // namespace halcyon::test
