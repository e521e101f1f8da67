// The view's keyboard focus rules, without a VM (a view with no display socket is black and
// sends nothing): what the user can do with the keyboard and mouse stays the same.
#include "desktop/display/GuestDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

namespace halcyon::test {
namespace {

class GuestDisplayFocusTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QHBoxLayout(&window);
        button = new QPushButton(QStringLiteral("侧栏"), &window);
        layout->addWidget(button);
        button->setFocus();
        display = new GuestDisplay(std::filesystem::path(), &window);
        layout->addWidget(display, 1);
        window.resize(600, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    QPushButton* button = nullptr;
    GuestDisplay* display = nullptr;
};

TEST_F(GuestDisplayFocusTest, TakesTheFocusWhenShownAndShowsHowToLetGo)
{
    EXPECT_EQ(QApplication::focusWidget(), display);
    EXPECT_TRUE(display->showsReleaseHint());
    EXPECT_EQ(display->accessibleDescription(), GuestDisplay::releaseHint());
}

TEST_F(GuestDisplayFocusTest, CtrlAltGLetsGoOfTheKeyboardAndAClickTakesItBack)
{
    QTest::keyPress(display, Qt::Key_Control);
    QTest::keyPress(display, Qt::Key_Alt, Qt::ControlModifier);
    QTest::keyClick(display, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(display->hasFocus());
    EXPECT_FALSE(display->showsReleaseHint());

    QTest::mouseClick(display, Qt::LeftButton, {}, display->rect().center());
    EXPECT_TRUE(display->hasFocus());
}

TEST_F(GuestDisplayFocusTest, CtrlAltFTogglesFullScreenWhileTheGuestHoldsTheKeyboard)
{
    // The window's own F11 gives way to the guest, which holds the keyboard.
    int windowShortcut = 0;
    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), &window);
    QObject::connect(f11, &QShortcut::activated, &window, [&] { ++windowShortcut; });
    QTest::keyClick(display, Qt::Key_F11);
    EXPECT_EQ(windowShortcut, 0);
    EXPECT_FALSE(window.isFullScreen());

    const auto ctrlAltF = [&] {
        QTest::keyPress(display, Qt::Key_Control);
        QTest::keyPress(display, Qt::Key_Alt, Qt::ControlModifier);
        QTest::keyClick(display, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyRelease(display, Qt::Key_Alt, Qt::ControlModifier);
        QTest::keyRelease(display, Qt::Key_Control);
    };
    ctrlAltF();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 2000));
    EXPECT_TRUE(display->hasFocus());
    // Each time the state changes the hint says how to leave, and how to let go.
    EXPECT_TRUE(display->showsReleaseHint());
    EXPECT_TRUE(display->hint().contains(GuestDisplay::fullScreenHint()));
    EXPECT_TRUE(display->hint().contains(GuestDisplay::releaseHint()));
    ctrlAltF();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 2000));
    EXPECT_EQ(display->hint(), GuestDisplay::releaseHint());
}

TEST_F(GuestDisplayFocusTest, TabAndTheApplicationsShortcutsStayWithTheGuest)
{
    int fired = 0;
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    QObject::connect(quit, &QShortcut::activated, &window, [&] { ++fired; });

    QTest::keyClick(display, Qt::Key_Tab);
    EXPECT_TRUE(display->hasFocus());
    QTest::keyClick(display, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);

    // Elsewhere in the window the shortcut works as usual.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace halcyon::test
