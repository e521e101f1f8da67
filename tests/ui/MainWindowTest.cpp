#include "desktop/ui/MainWindow.h"

#include "WindowFixture.h"

#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

namespace halcyon::test {
namespace {

class MainWindowTest : public FakeWindowFixture {
protected:
    MainWindow window{model, host, contentOptions()};
};

TEST_F(MainWindowTest, OpensWithinAScreenSmallerThanItsUsualMinimum)
{
    // The test display has less room than the usual 1000 x 800 of content and the menu bar.
    const QRect screen = window.screen()->availableGeometry();
    ASSERT_LT(screen.width(), ContentView::preferredMinimum.width());
    ASSERT_LT(screen.height(),
              ContentView::preferredMinimum.height() + window.menuBar()->sizeHint().height());
    window.show();
    settle();
    EXPECT_LE(window.height(), screen.height());
    EXPECT_LE(window.width(), screen.width());
    EXPECT_LE(window.minimumSize().height(), screen.height());
    EXPECT_LE(window.minimumSize().width(), screen.width());
    EXPECT_GE(window.content().minimumSize().height(), window.content().floor().height());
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
    window.hide();
    window.show();
    settle();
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
    EXPECT_EQ(window.menuBar()->activeAction(), window.applicationMenu()->menuAction());
    window.applicationMenu()->close();
}

} // namespace
} // namespace halcyon::test
