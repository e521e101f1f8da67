// The guest display against a real VM under QEMU (TCG): the display disk of
// scripts/build-test-guest shows a console on the virtio GPU and echoes every key and tablet
// button it receives to its serial console, which is what these tests read.
#include "GuestWindowTest.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <tuple>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How many different colours a sample of the picture holds.
int colours(const QImage& image)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 5)
            seen.insert(image.pixel(x, y));
    }
    return static_cast<int>(seen.size());
}

double processSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class GuestDisplayTest : public GuestWindowTest {
protected:
    void SetUp() override { startGuest("display.raw", 1); }

    // Waits until the guest's own console is on the view.
    void waitForTheGuestsConsole()
    {
        ASSERT_TRUE(waitForConsole("halcyon-guest: tablet ready", bootTimeout)) << console();
        ASSERT_TRUE(waitForConsole("halcyon-guest: keyboard ready")) << console();
        const bool shown = QTest::qWaitFor(
            [&] {
                return !display->guestScreenSize().isEmpty() &&
                       colours(display->grab().toImage()) > 1;
            },
            30'000);
        ASSERT_TRUE(shown) << "the view shows no picture of the guest";
    }
};

TEST_F(GuestDisplayTest, ShowsTheGuestsConsoleAndPassesKeysAndClicksWithTheFocusRules)
{
    if (HasFatalFailure())
        return;
    // Shown: the view has the keyboard without a click.
    EXPECT_EQ(QApplication::focusWidget(), display);
    waitForTheGuestsConsole();
    if (HasFatalFailure())
        return;
    std::cout
        << "VM running to the guest's console on the view: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
        << " ms, screen " << display->guestScreenSize().width() << "x"
        << display->guestScreenSize().height() << "\n";

    // Typed without clicking first: A (Linux key 30) goes down and up in the guest.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
    EXPECT_TRUE(waitForConsole("keyboard key 30 1")) << console();
    EXPECT_TRUE(waitForConsole("keyboard key 30 0")) << console();

    // A sidebar control takes the focus; one click gives it back and reaches the guest.
    sidebarButton->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), sidebarButton);
    QTest::mouseClick(display, Qt::LeftButton, {}, display->rect().center());
    EXPECT_EQ(QApplication::focusWidget(), display);
    EXPECT_TRUE(waitForConsole("tablet button 272 1")) << console();
    EXPECT_TRUE(waitForConsole("tablet button 272 0")) << console();

    // One notch of the wheel away from the user, then one towards: the guest scrolls up, down
    // (its serial console ends lines with CR LF).
    for (const int delta : {120, -120}) {
        const QPointF at = display->rect().center();
        QWheelEvent wheel(at, display->mapToGlobal(at), {}, {0, delta}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(display, &wheel);
    }
    EXPECT_TRUE(waitForConsole("tablet wheel 8 1\r\n")) << console();
    EXPECT_TRUE(waitForConsole("tablet wheel 8 65535")) << console();

    // A key held while the focus leaves is released in the guest.
    QTest::keyPress(display, Qt::Key_B);
    EXPECT_TRUE(waitForConsole("keyboard key 48 1")) << console();
    sidebarButton->setFocus();
    EXPECT_TRUE(waitForConsole("keyboard key 48 0")) << console();
    // Keys that reach the view without the focus do not reach the guest.
    QTest::keyClick(sidebarButton, Qt::Key_C);
    QTest::qWait(1000);
    EXPECT_EQ(console().find("keyboard key 46"), std::string::npos);

    // For a look: the window with the guest's console, which echoes what it received.
    if (const char* path = std::getenv("HALCYON_DISPLAY_SCREENSHOT")) // NOLINT
        window.grab().save(QString::fromLocal8Bit(path));
}

TEST_F(GuestDisplayTest, WithoutAnAgentThePictureIsScaledToFitTheResizedViewAndIdles)
{
    if (HasFatalFailure())
        return;
    waitForTheGuestsConsole();
    if (HasFatalFailure())
        return;
    const QSize screen = display->guestScreenSize();
    const auto aspectKept = [&](const QRectF& rect) {
        return std::abs(rect.width() / rect.height() -
                        static_cast<double>(screen.width()) / screen.height()) < 0.01;
    };
    const QRectF before = display->pictureRect();
    EXPECT_TRUE(aspectKept(before)) << before.width() << "x" << before.height();

    // Wider than the guest's aspect: bars left and right, the picture as high as the view.
    window.resize(1200, 400);
    QTest::qWait(500);
    const QRectF after = display->pictureRect();
    EXPECT_TRUE(aspectKept(after)) << after.width() << "x" << after.height();
    EXPECT_NEAR(after.height(), display->height(), 1.0);
    EXPECT_GT(after.left(), 1.0);
    EXPECT_EQ(display->guestScreenSize(), screen) << "no agent: the guest keeps its mode";
    const QImage picture = display->grab().toImage();
    EXPECT_EQ(picture.pixelColor(0, picture.height() / 2), QColor(Qt::black));
    EXPECT_GT(colours(picture), 1);
    // Every pixel of the view is painted, whatever fraction of a pixel the scaled picture ends
    // on: the view is opaque, so a pixel it leaves out keeps what was there before (after a
    // shrink, a stray line of the window behind it).
    for (int height = 400; height < 412; ++height) {
        window.resize(1200, height);
        QTest::qWait(150);
        QImage shown(display->size(), QImage::Format_ARGB32);
        shown.fill(Qt::magenta);
        display->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        int unpainted = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                unpainted += shown.pixelColor(x, y) == QColor(Qt::magenta) ? 1 : 0;
        EXPECT_EQ(unpainted, 0) << "a picture from " << display->pictureRect().left() << " to "
                                << display->pictureRect().right();
    }

    // The guest's screen at rest: what the application spends on it.
    QTest::qWait(1000);
    const double cpuBefore = processSeconds();
    const auto wallBefore = Clock::now();
    QTest::qWait(5000);
    const double cpu = processSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::cout << "application CPU while the guest screen is idle: " << 100.0 * cpu / wall
              << " % of one core\n";
    RecordProperty("idleCpuPermille", static_cast<int>(1000.0 * cpu / wall));
}

} // namespace
} // namespace halcyon::test
