#include "WindowFixture.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/WelcomeView.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace halcyon::test {
namespace {

using platform::MachineState;

class ContentViewTest : public WindowFixture {};

TEST_F(ContentViewTest, MainAreaShowsTheGuestOnlyWhileItsMachineIsActive)
{
    // No machine: welcome screen, whatever active says.
    EXPECT_EQ(view->mainView(), view->welcome());
    controller->setActive(true);
    EXPECT_EQ(view->mainView(), view->welcome());
    controller->setActive(false);

    // Machine present and active: the guest display for that machine.
    FakeMachine& machine = startRunning();
    EXPECT_NE(view->mainView(), view->welcome());
    EXPECT_EQ(view->mainView(), view->guestView());
    ASSERT_EQ(guestViewsMade.size(), 1U);
    EXPECT_EQ(guestViewsMade.front(), &machine);

    // The guest stops: welcome at once, though the machine is still set.
    machine.guestPowersOff();
    settle();
    ASSERT_NE(controller->machine(), nullptr);
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(view->mainView(), view->welcome());
    EXPECT_EQ(view->guestView(), nullptr);

    // The next run gets a display of its own.
    controller->start();
    waitForStart();
    machines.last().finishStart();
    settle();
    ASSERT_EQ(guestViewsMade.size(), 2U);
    EXPECT_EQ(guestViewsMade.back(), &machines.last());
    EXPECT_EQ(view->mainView(), view->guestView());
}

TEST_F(ContentViewTest, OnlyTheMainAreaFollowsTheWindowsWidth)
{
    EXPECT_EQ(view->minimumSize(), QSize(1000, 800));
    for (const int width : {1000, 1200, 1600}) {
        view->resize(width, 800);
        settle();
        EXPECT_EQ(view->sidebar()->width(), 300) << width;
        EXPECT_EQ(view->welcome()->width(), width - 301) << width;
    }
}

TEST_F(ContentViewTest, ErrorLineComesAndGoesWithoutMovingTheSidebarOrTheDrawer)
{
    settle();
    const QRect sidebar = view->sidebar()->geometry();
    const int drawerBottom = view->logDrawer()->geometry().bottom();
    EXPECT_TRUE(view->errorLine()->isHidden());

    controller->setError(QStringLiteral("请选择 ISO 安装镜像。"));
    settle();
    EXPECT_TRUE(view->errorLine()->isVisible());
    EXPECT_EQ(view->errorLine()->text(), QStringLiteral("请选择 ISO 安装镜像。"));
    EXPECT_TRUE(view->errorLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view->sidebar()->geometry(), sidebar);
    EXPECT_EQ(view->logDrawer()->geometry().bottom(), drawerBottom);

    controller->setError(std::nullopt);
    settle();
    EXPECT_TRUE(view->errorLine()->isHidden());
}

TEST_F(ContentViewTest, LogDrawerStartsCollapsedAndShowsTheLogAsItGrows)
{
    LogDrawer& drawer = *view->logDrawer();
    EXPECT_FALSE(drawer.expanded());
    EXPECT_EQ(drawer.text(), QStringLiteral("暂无日志"));

    controller->record(QStringLiteral("第一行"));
    EXPECT_EQ(drawer.text(), controller->log()); // the first line replaces the empty text
    controller->record(QStringLiteral("第二行"));
    EXPECT_EQ(drawer.text(), controller->log());

    // A log that starts afresh is shown whole, not appended.
    drawer.showLog(QStringLiteral("12:00:00  别的\n"));
    EXPECT_EQ(drawer.text(), QStringLiteral("12:00:00  别的\n"));
    drawer.showLog(QString());
    EXPECT_EQ(drawer.text(), QStringLiteral("暂无日志"));

    QTest::mouseClick(drawer.disclosure(), Qt::LeftButton);
    EXPECT_TRUE(drawer.expanded());
}

TEST_F(ContentViewTest, ForceStopAsksFirstAndOnlyStopsWhenConfirmed)
{
    FakeMachine& machine = startRunning();
    struct Case {
        const char* button;
        int stops;
    };
    for (const Case& answer : {Case{"取消", 0}, Case{"强制停止", 1}}) {
        QTest::mouseClick(view->sidebar()->forceStop(), Qt::LeftButton);
        EXPECT_TRUE(view->confirmStop());
        QMessageBox* box = view->forceStopConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("强制停止可能丢失客户机未保存的数据。"));
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : buttons)
            if (button->text() == QString::fromUtf8(answer.button))
                chosen = button;
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        settle();
        EXPECT_FALSE(view->confirmStop()) << answer.button;
        EXPECT_EQ(machine.stopCalls, answer.stops) << answer.button;
    }
}

TEST_F(ContentViewTest, DismissingTheConfirmationIsACancel)
{
    FakeMachine& machine = startRunning();
    view->askForceStop();
    view->askForceStop(); // already asking: one dialog
    ASSERT_NE(view->forceStopConfirmation(), nullptr);
    view->forceStopConfirmation()->reject();
    settle();
    EXPECT_FALSE(view->confirmStop());
    EXPECT_EQ(machine.stopCalls, 0);
    EXPECT_TRUE(controller->active());
}

} // namespace
} // namespace halcyon::test
