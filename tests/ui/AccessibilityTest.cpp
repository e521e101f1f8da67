/*
 * Checks the window as assistive technology and keyboard users meet it, through Qt's accessibility
 * interfaces and simulated Tab presses. The tests compare names, roles and states with what the
 * controls should say, then press buttons by their accessible actions and watch the fakes for the
 * effect. Presses and machine callbacks take effect later through the event loop, so the tests
 * wait for a condition before they read results. The helpers in between find an element by name,
 * press it and tell whether the press came back without waiting for an answer.
 */
#include "WindowFixture.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/BrandLogo.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/QtQuitAlert.h"
#include "desktop/ui/ResourcesCard.h"
#include "desktop/ui/SharingCard.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SourceCard.h"
#include "desktop/ui/StatusCapsule.h"
#include "desktop/ui/Stepper.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace halcyon::test {
namespace {

class AccessibilityTest : public WindowFixture {};

TEST_F(AccessibilityTest, ControlsShowTheirTextRoleAndEnabledState)
{
    Sidebar& sidebar = *view->sidebar();
    struct Case {
        QWidget* widget;
        QString name;
        QAccessible::Role role;
        bool enabled;
    };
    // Nothing runs yet, so both stop buttons are disabled while start and the template buttons are
    // enabled. The capsule's expected name comes from the controller, which ties the two together
    // without fixing the text here.
    const Case cases[] = {
        {sidebar.start(), QStringLiteral("启动工作台"), QAccessible::Button, true},
        {sidebar.shutdown(), QStringLiteral("正常关机"), QAccessible::Button, false},
        {sidebar.forceStop(), QStringLiteral("强制停止"), QAccessible::Button, false},
        {sidebar.source()->download(), QStringLiteral("下载并安装模板"), QAccessible::Button, true},
        {sidebar.source()->importTemplate(), QStringLiteral("导入预装模板…"), QAccessible::Button,
         true},
        {sidebar.resources(), QStringLiteral("资源配置"), QAccessible::Grouping, true},
        {sidebar.sharing(), QStringLiteral("共享文件夹与声音"), QAccessible::Grouping, true},
        {sidebar.resources()->cpus(), QStringLiteral("CPU　4 核"), QAccessible::SpinBox, true},
        {sidebar.statusCapsule(), controller->status(), QAccessible::StaticText, true},
        {sidebar.findChild<BrandLogo*>(), QStringLiteral("岚桥澄明AI"), QAccessible::Graphic, true},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.widget, nullptr);
        // Names the row in any failure that follows, as the checks below look alike for every row.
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
    // The wait ends with the first request; this makes sure that one press did not open two
    // dialogs.
    ASSERT_EQ(dialogs.openRequests.size(), 1U);
    EXPECT_EQ(dialogs.openRequests[0].title,
              QStringLiteral("选择模板文件夹，或其中的 manifest.json"));
}

QString nameOf(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible gives an empty name, which fails the caller's check instead
    // of crashing it.
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

TEST_F(AccessibilityTest, TabFollowsTheSidebarFromTopToBottomThenTheMainArea)
{
    Sidebar& sidebar = *view->sidebar();
    ResourcesCard& resources = *sidebar.resources();
    SourceCard& source = *sidebar.source();
    // Idle, without a disk: the stop row is disabled and the log's text is closed away.
    std::vector<QWidget*> expected = {
        resources.cpus()->decrementButton(),
        resources.cpus()->incrementButton(),
        resources.memory()->decrementButton(),
        resources.memory()->incrementButton(),
        resources.disk()->decrementButton(),
        resources.disk()->incrementButton(),
        sidebar.sharing()->choose(),
        sidebar.sharing()->microphone(),
        source.download(),
        source.importTemplate(),
        source.openWorkspace(),
        source.chooseInstaller(),
        sidebar.start(),
        sidebar.dataFolder(),
        view->logDrawer()->disclosure(),
    };
    // A stepper's button at the end of its range is disabled, and Tab passes it by.
    std::erase_if(expected, [](const QWidget* widget) { return !widget->isEnabled(); });
    // Without an active window the application has no focus widget, and the walk below would stop
    // at its first check.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // The reason matters as well as the focus: controls can show focus differently when it comes
    // from the keyboard.
    expected.front()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    bool startShowedFocus = false;
    // One step more than there are controls, to see the focus wrap. With three controls A, B and
    // C, visited becomes A, B, C, A. Each round records the focus first and presses Tab
    // afterwards.
    for (std::size_t i = 0; i <= expected.size(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // Every stop is a control one can see and that says what it is.
        EXPECT_TRUE(focused->isVisible()) << focused->metaObject()->className();
        EXPECT_FALSE(nameOf(focused).isEmpty()) << focused->metaObject()->className();
        // Read while the button has the focus; by the end of the walk it has moved on.
        if (focused == sidebar.start())
            startShowedFocus = Brand::showsFocus(*focused);
        visited.push_back(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    std::vector<QWidget*> cycle = expected;
    cycle.push_back(expected.front()); // and round again
    // Comparing the whole list catches a skipped control, an extra one and a wrong order alike.
    EXPECT_EQ(visited, cycle);
    // Reached by the keyboard, the start button shows its focus.
    EXPECT_TRUE(startShowedFocus);
}

TEST_F(AccessibilityTest, StatusSaysShuttingDownWhileTheGuestTakesItsTime)
{
    FakeMachine& machine = startRunning(); // a guest that ignores the power button
    QAccessibleInterface* shutdown =
        QAccessible::queryAccessibleInterface(view->sidebar()->shutdown());
    QAccessibleInterface* status =
        QAccessible::queryAccessibleInterface(view->sidebar()->statusCapsule());
    ASSERT_NE(shutdown, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("运行中"));
    shutdown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press takes effect later, so wait for the request to reach the machine before reading
    // the status.
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine.requestStopCalls == 1; }, 2000));
    settle();
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("正在关机"));
    // The second look, 300 ms later, shows that the status stays while the guest has not powered
    // off and was not just a passing text.
    QTest::qWait(300);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("正在关机"));
    EXPECT_FALSE(status->state().disabled);
    // Still running: forcing it off stays possible.
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(view->sidebar()->forceStop())->state().disabled);

    // The fake reports this from other threads, so the window needs a turn to take it in before
    // the last check.
    machine.guestPowersOff();
    settle();
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("已停止"));
}

// The accessible in the tree under root that is named name and can be pressed.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, const QString& name)
{
    // Children may be null, and the search passes over them here.
    if (root == nullptr)
        return nullptr;
    // The name alone is not enough: an element that cannot be pressed is skipped, but its children
    // are still searched. A parent is tested before its children, and the first match wins.
    if (root->text(QAccessible::Name) == name && root->actionInterface() != nullptr)
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = findAccessible(root->child(i), name))
            return found;
    return nullptr;
}

// Presses the accessible under parent named name, as a screen reader's "press" does, and
// says whether the action returned before the moment a stuck one is let go (a nested event
// loop would hold it until the question is answered).
bool pressReturnsAtOnce(QWidget* parent, const QString& name)
{
    QAccessibleInterface* item =
        findAccessible(QAccessible::queryAccessibleInterface(parent), name);
    if (item == nullptr || item->actionInterface() == nullptr) {
        // Recorded as a failure of its own, so that a missing element is not mistaken for a press
        // that hung.
        ADD_FAILURE() << "nothing to press named " << name.toStdString();
        return false;
    }
    bool returned = false;
    bool stuck = false;
    QTimer::singleShot(3000, qApp, [&] {
        if (returned)
            return;
        // Reached while the press is still held in a nested event loop. Closing the modal window
        // ends that loop, so the test fails after 3 s instead of hanging.
        stuck = true;
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    returned = true;
    return !stuck;
}

QMessageBox* openQuestion()
{
    // Null when no modal window is open and also when the open one is not a message box, so
    // callers can wait for either change.
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

TEST_F(AccessibilityTest, PressingQuitReturnsAtOnceWithTheQuestionOpenAndItsAnswersArePressable)
{
    FakeMachine& machine = startRunning();
    MainWindow window(*controller, host, contentOptions());
    QtQuitAlert alert;
    alert.setParent(&window);
    int terminated = 0;
    // Counting calls takes the place of ending the application, which would end the test process
    // too.
    AppDelegate delegate(
        {.alert = alert, .terminate = [&] { ++terminated; }, .showMainWindow = {}});
    delegate.setController(controller.get());
    window.setCloseRequestHandler([&] { delegate.requestQuit(); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The first round cancels. Quitting must return with the question open and must not end
    // anything until it is answered.
    EXPECT_TRUE(pressReturnsAtOnce(window.applicationMenu(), QStringLiteral("退出")));
    ASSERT_TRUE(QTest::qWaitFor([] { return openQuestion() != nullptr; }, 2000));
    EXPECT_EQ(openQuestion()->text(), QStringLiteral("虚拟机仍在运行"));
    EXPECT_EQ(terminated, 0);

    EXPECT_TRUE(pressReturnsAtOnce(openQuestion(), QStringLiteral("取消")));
    ASSERT_TRUE(QTest::qWaitFor([] { return openQuestion() == nullptr; }, 2000));
    // Cancelling has to clear the quit under way and leave the machine running; the second round
    // depends on both, as it asks again from the start.
    EXPECT_FALSE(delegate.handlingQuit());
    EXPECT_TRUE(controller->active());

    EXPECT_TRUE(pressReturnsAtOnce(window.applicationMenu(), QStringLiteral("退出")));
    ASSERT_TRUE(QTest::qWaitFor([] { return openQuestion() != nullptr; }, 2000));
    // This answer asks the guest to shut down and does not end the application by itself.
    EXPECT_TRUE(pressReturnsAtOnce(openQuestion(), QStringLiteral("关机并退出")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return machine.requestStopCalls == 1; }, 2000));
    // The fake guest does not react to the request alone, so the test powers it off. The quit is
    // completed only after that, and terminated goes from 0 to 1.
    machine.guestPowersOff();
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminated == 1; }, 5000));
}

TEST_F(AccessibilityTest, TheForceStopConfirmationDoesNotHoldUpThePress)
{
    FakeMachine& machine = startRunning();
    // The sidebar's button and the question's button have the same name. The widget passed as the
    // root of the search decides which is pressed: the first press only opens the question, the
    // second confirms it.
    EXPECT_TRUE(pressReturnsAtOnce(view->sidebar(), QStringLiteral("强制停止")));
    ASSERT_TRUE(QTest::qWaitFor([] { return openQuestion() != nullptr; }, 2000));
    EXPECT_TRUE(pressReturnsAtOnce(openQuestion(), QStringLiteral("强制停止")));
    // The machine receives the stop after the confirmation. The test ends there and leaves the
    // stop unfinished.
    EXPECT_TRUE(QTest::qWaitFor([&] { return machine.stopCalls == 1; }, 2000));
}

} // namespace
} // namespace halcyon::test
