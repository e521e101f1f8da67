/*
 * Tests the top-level window around the content: how it fits a small screen, how it enters and
 * leaves full screen, what it signals at its first show and how F10 opens its menu. A machine and
 * active flag set on the model enable the full-screen action, and the window's state then decides
 * which parts are visible. Window changes pass through the windowing system and arrive later, so
 * the tests wait for them with qWaitFor() or settle() and do not read them at once.
 */
#include "desktop/ui/MainWindow.h"

#include "WindowFixture.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/Sidebar.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

namespace halcyon::test {
namespace {

class MainWindowTest : public FakeWindowFixture {
protected:
    // Built after the base fixture's model and host, which it refers to, and destroyed before
    // them.
    MainWindow window{model, host, contentOptions()};
};

TEST_F(MainWindowTest, OpensWithinAScreenSmallerThanItsUsualSize)
{
    // The test display has less room than the usual 1200 x 800 of content and the menu bar.
    const QRect screen = window.screen()->availableGeometry();
    // A precondition, not a result: on a display with room for the usual size the checks below
    // would pass without any fitting, so the test fails instead of proving nothing.
    ASSERT_LT(screen.width(), ContentView::defaultSize.width());
    ASSERT_LT(screen.height(),
              ContentView::defaultSize.height() + window.menuBar()->sizeHint().height());
    window.show();
    settle();
    EXPECT_LE(window.height(), screen.height());
    EXPECT_LE(window.width(), screen.width());
    EXPECT_LE(window.minimumSize().height(), screen.height());
    EXPECT_LE(window.minimumSize().width(), screen.width());
    EXPECT_GE(window.content().minimumSize().height(), window.content().floor().height());
}

TEST_F(MainWindowTest, FullScreenShowsTheGuestsScreenAloneWhileAGuestRuns)
{
    window.show();
    window.activateWindow();
    // Shortcuts go only to the active window, and activation takes effect some time after it is
    // asked for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* fullScreen = window.fullScreenAction();
    ASSERT_NE(fullScreen, nullptr);
    EXPECT_EQ(fullScreen->text(), QStringLiteral("全屏"));
    EXPECT_TRUE(window.applicationMenu()->actions().contains(fullScreen));
    // Only a guest's screen goes full screen.
    EXPECT_FALSE(fullScreen->isEnabled());
    QTest::keyClick(&window, Qt::Key_F11);
    EXPECT_FALSE(window.isFullScreen());

    FakeMachine machine{platform::MachineConfiguration{}};
    model.setMachine(&machine);
    model.setActive(true);
    // An error is set so that there is an error line to hide; otherwise its absence in full screen
    // would prove nothing.
    model.setError(QStringLiteral("虚拟机错误"));
    ASSERT_TRUE(fullScreen->isEnabled());
    QWidget* guest = window.content().guestView();
    ASSERT_NE(guest, nullptr);
    // Runs one way of switching twice, in and then out, and leaves the window as it found it so
    // that the next way starts from the same state. The name in how tells which way failed.
    const auto inAndOut = [&](const char* how, const std::function<void()>& toggle) {
        toggle();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 2000)) << how;
        settle();
        EXPECT_TRUE(fullScreen->isChecked()) << how;
        EXPECT_FALSE(window.content().sidebar()->isVisible()) << how;
        EXPECT_FALSE(window.content().logDrawer()->isVisible()) << how;
        EXPECT_FALSE(window.content().errorLine()->isVisible()) << how;
        EXPECT_FALSE(window.menuBar()->isVisible()) << how;
        // Equal sizes mean that no margin or divider is left around the guest's screen.
        EXPECT_EQ(guest->size(), window.size()) << how;
        toggle();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 2000)) << how;
        settle();
        EXPECT_FALSE(fullScreen->isChecked()) << how;
        EXPECT_TRUE(window.content().sidebar()->isVisible()) << how;
        EXPECT_TRUE(window.content().logDrawer()->isVisible()) << how;
        EXPECT_TRUE(window.content().errorLine()->isVisible()) << how;
        EXPECT_TRUE(window.menuBar()->isVisible()) << how;
    };
    // The guest's screen here is a label: it does not hold the keyboard.
    inAndOut("F11", [&] { QTest::keyClick(&window, Qt::Key_F11); });
    inAndOut("Ctrl+Alt+F",
             [&] { QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier); });
    inAndOut("the menu command", [&] { fullScreen->trigger(); });
    // The exclusive or flips only the full-screen bit and keeps others such as maximised. It goes
    // round the action, so the check mark and the hidden parts have to follow the window's state
    // and not the command.
    inAndOut("the compositor",
             [&] { window.setWindowState(window.windowState() ^ Qt::WindowFullScreen); });

    // A guest that stops takes full screen with it: the sidebar is back with its controls.
    fullScreen->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 2000));
    model.setActive(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 2000));
    EXPECT_TRUE(window.content().sidebar()->isVisible());
    // With no guest left the command is off again, as it was at the start.
    EXPECT_FALSE(fullScreen->isEnabled());
    model.setMachine(nullptr);
}

// What the user's first action needs is put in place before the window is brought to the
// front, and what runs behind it is started after; both only at the first show.
TEST_F(MainWindowTest, TheFirstShowPreparesThenComesToTheFrontThenStartsTheRest)
{
    std::vector<std::string> steps;
    QObject::connect(&window, &MainWindow::firstShown, &window,
                     [&] { steps.emplace_back("prepare"); });
    QObject::connect(&window, &MainWindow::broughtToFront, &window,
                     [&] { steps.emplace_back("start the rest"); });
    window.show();
    settle();
    // The second show is the point of this step: a signal sent again would add a third entry.
    window.hide();
    window.show();
    settle();
    // Comparing the whole list checks the order and the count together.
    EXPECT_EQ(steps, (std::vector<std::string>{"prepare", "start the rest"}));
}

TEST_F(MainWindowTest, F10OpensTheApplicationMenu)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(window.applicationMenu()->isVisible());
    QTest::keyClick(&window, Qt::Key_F10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.applicationMenu()->isVisible(); }, 2000));
    // The menu has to be opened through the menu bar, not as a popup of its own, so the bar knows
    // which entry is open.
    EXPECT_EQ(window.menuBar()->activeAction(), window.applicationMenu()->menuAction());
    // An open popup takes the keyboard and mouse, so it is closed before the test ends.
    window.applicationMenu()->close();
}

} // namespace
} // namespace halcyon::test
