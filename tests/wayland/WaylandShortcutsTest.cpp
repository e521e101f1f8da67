// The guest's screen and the compositor's key combinations on a compositor that offers the
// keyboard-shortcuts-inhibit protocol (sway, headless; under-sway.sh): the compositor passes its
// combinations to the window while the guest's screen has the focus, and only then.
#include "desktop/display/GuestDisplay.h"

#include <gtest/gtest.h>
#include <memory>

#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace halcyon::test {
namespace {

constexpr int answerTimeout = 5000; // milliseconds

class WaylandShortcutsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"))
            << "run through under-sway.sh";
        layout->addWidget(field);
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A guest's screen without a VM behind it: the keyboard is the same.
    GuestDisplay* addDisplay()
    {
        auto* display = new GuestDisplay(std::filesystem::path(), &window);
        layout->addWidget(display);
        display->show();
        return display;
    }

    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QLineEdit* field = new QLineEdit(&window);
};

TEST_F(WaylandShortcutsTest, TheCompositorPassesItsCombinationsWhileTheGuestsScreenHasTheFocus)
{
    GuestDisplay* display = addDisplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display->hasFocus(); }, answerTimeout));
    EXPECT_TRUE(QTest::qWaitFor([&] { return display->holdsDesktopCombinations(); }, answerTimeout))
        << "the compositor did not confirm the inhibitor";

    // Elsewhere in the window the desktop keeps its combinations; back on the guest it asks again
    // (a second inhibitor for one surface would end the application's connection).
    for (int round = 0; round < 2; ++round) {
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, answerTimeout));
        EXPECT_FALSE(display->holdsDesktopCombinations());
        display->setFocus();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return display->holdsDesktopCombinations(); }, answerTimeout))
            << "round " << round;
    }

    // Ctrl+Alt+G lets go: the guest's screen gives up the focus and the compositor's combinations
    // are its own again.
    QTest::keyPress(display, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyPress(display, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(display, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(display->hasFocus());
    EXPECT_FALSE(display->holdsDesktopCombinations());
}

TEST_F(WaylandShortcutsTest, TheNextRunsScreenAsksAgainOnceTheLastOneIsGone)
{
    // Each run of a VM makes its own view; the one before went with the focus.
    std::unique_ptr<GuestDisplay> previous(addDisplay());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return previous->holdsDesktopCombinations(); }, answerTimeout));
    previous.reset();

    GuestDisplay* next = addDisplay();
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->holdsDesktopCombinations(); }, answerTimeout));
    // The connection to the compositor is still sound: a window still answers.
    QWidget other;
    other.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
}

} // namespace
} // namespace halcyon::test
