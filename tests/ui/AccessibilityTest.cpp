#include "WindowFixture.h"
#include "desktop/ui/BrandLogo.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/ResourcesCard.h"
#include "desktop/ui/SharingCard.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SourceCard.h"
#include "desktop/ui/StatusCapsule.h"
#include "desktop/ui/Stepper.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

namespace halcyon::test {
namespace {

class AccessibilityTest : public WindowFixture {};

TEST_F(AccessibilityTest, ControlsShowTheirTextRoleAndEnabledState)
{
    Sidebar& sidebar = *view->sidebar();
    struct Case {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        bool enabled;
    };
    const Case cases[] = {
        {sidebar.start(), QAccessible::Button, QStringLiteral("启动工作台"), true},
        {sidebar.shutdown(), QAccessible::Button, QStringLiteral("正常关机"), false},
        {sidebar.forceStop(), QAccessible::Button, QStringLiteral("强制停止"), false},
        {sidebar.source()->download(), QAccessible::Button, QStringLiteral("下载并安装模板"), true},
        {sidebar.source()->importTemplate(), QAccessible::Button, QStringLiteral("导入预装模板…"),
         true},
        {sidebar.resources(), QAccessible::Grouping, QStringLiteral("资源配置"), true},
        {sidebar.sharing(), QAccessible::Grouping, QStringLiteral("共享文件夹与声音"), true},
        {sidebar.resources()->cpus(), QAccessible::SpinBox, QStringLiteral("CPU　4 核"), true},
        {sidebar.statusCapsule(), QAccessible::StaticText, controller->status(), true},
        {sidebar.findChild<BrandLogo*>(), QAccessible::Graphic, QStringLiteral("岚桥澄明AI"), true},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.widget, nullptr);
        SCOPED_TRACE(c.name.toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
        EXPECT_EQ(accessible->state().disabled, !c.enabled);
    }
}

TEST_F(AccessibilityTest, PressingThroughAccessibilityRunsTheOperation)
{
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(view->sidebar()->source()->importTemplate());
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A press through accessibility is an animated click, which ends a moment later.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialogs.openRequests.empty(); }, 2000));
    ASSERT_EQ(dialogs.openRequests.size(), 1U);
    EXPECT_EQ(dialogs.openRequests[0].title,
              QStringLiteral("选择模板文件夹，或其中的 manifest.json"));
}

} // namespace
} // namespace halcyon::test
