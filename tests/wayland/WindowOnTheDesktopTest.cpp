// The real window with the test guest's screen on the desktops people run: weston nested in an
// X server with its desktop shell (under-nested-weston.sh), sway (under-sway.sh) and an X11
// session with openbox (under-openbox.sh), each at the screen the harness gives it. Every state
// is reached through the desktop itself (the window manager's commands, keys typed through the
// compositor or the X server), and what the window shows is read from the desktop's own
// screenshot, on a background that nothing of the window draws: a see-through guest's screen
// shows it. Each state prints one line "desktop: <desktop> <screen> <state>: ...".
#include "Desktop.h"
#include "PictureMatch.h"
#include "TestGuestRun.h"
#include "desktop/app/WindowGeometry.h"
#include "desktop/display/GuestDisplay.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "desktop/ui/ContentView.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/LogDrawer.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/Sidebar.h"
#include "desktop/ui/SoftButton.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/Fakes.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

#include <QDir>
#include <QGuiApplication>
#include <QTest>

namespace halcyon::test {
namespace {

constexpr int stateTimeout = 10'000; // milliseconds

// How many pixels of the picture show the desktop's background.
qint64 backgroundPixels(const QImage& picture)
{
    qint64 count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            count += near(line[x], backgroundColour, 24) ? 1 : 0;
    }
    return count;
}

// The square of the guest's picture with the most light pixels: a piece of the console's text,
// which neither the background nor a see-through screen can show by chance.
QImage consoleText(const QImage& image, const QRect& area, int side)
{
    QImage best;
    int bestLight = -1;
    for (int y = area.top(); y + side <= area.bottom(); y += side / 2) {
        for (int x = area.left(); x + side <= area.right(); x += side / 2) {
            int light = 0;
            for (int py = 0; py < side; ++py) {
                for (int px = 0; px < side; ++px)
                    light += qGray(image.pixel(x + px, y + py)) > 96 ? 1 : 0;
            }
            if (light > bestLight) {
                best = image.copy(x, y, side, side);
                bestLight = light;
            }
        }
    }
    return best;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("NO");
}

class WindowOnTheDesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        desktop = Desktop::underTest();
        ASSERT_NE(desktop, nullptr) << "run through under-nested-weston.sh, under-sway.sh or "
                                       "under-openbox.sh";
    }

    // What a person sees of the window in a state: the window there (survived), inside the
    // screen or the tile with the controls of its sidebar reachable (fits), and the guest's
    // console on the desktop's own screenshot with no background showing through (opaque).
    void look(const char* state, MainWindow& window, GuestDisplay& display,
              std::optional<QRect> inside = std::nullopt)
    {
        QTest::qWait(1500); // the new size is laid out, painted and on the screen
        const bool survived = window.isVisible() && window.windowHandle() != nullptr &&
                              window.windowHandle()->isExposed();
        const bool fits = fitsWithItsControls(window, display, inside);
        const Picture picture = pictureOf(window, display);
        const bool opaque = picture.noneThrough && picture.guestShown;

        std::cout << "desktop: " << desktop->name().toStdString() << ' '
                  << desktop->screenName().toStdString() << ' ' << state << ": survived "
                  << yesNo(survived).toStdString() << ", fits " << yesNo(fits).toStdString()
                  << ", opaque guest picture " << yesNo(opaque).toStdString() << " (window "
                  << window.width() << "x" << window.height() << ", background pixels "
                  << picture.background << " of " << picture.outside << " outside it)" << std::endl;
        // Kept for review (scripts/screenshot), and wherever something is wrong.
        const QString kept = qEnvironmentVariable("HALCYON_DESKTOP_SCREENSHOTS");
        if (!kept.isEmpty() || !opaque || !fits) {
            const QString name = (kept.isEmpty() ? QDir::tempPath() : kept) +
                                 QStringLiteral("/%1-%2-%3.png")
                                     .arg(desktop->name(), desktop->screenName(),
                                          QString::fromLatin1(state).replace(u' ', u'-'));
            if (picture.shot.save(name))
                std::cout << "  the desktop's picture: " << name.toStdString() << '\n';
        }
        EXPECT_TRUE(survived) << state;
        EXPECT_TRUE(fits) << state;
        EXPECT_TRUE(picture.noneThrough) << state << ": the desktop shows through the window";
        EXPECT_TRUE(picture.guestShown)
            << state << ": the desktop's picture lacks the guest's console";
    }

    // Inside the screen (and the tile, when given); full screen covering it with the guest's
    // view, or else with every control of the sidebar and the log drawer in the window.
    bool fitsWithItsControls(MainWindow& window, GuestDisplay& display,
                             const std::optional<QRect>& inside) const
    {
        const QSize screen = desktop->screen();
        bool fits = onScreen(window.frameGeometry());
        if (inside)
            fits = fits && window.width() <= inside->width() && window.height() <= inside->height();
        if (window.isFullScreen())
            return fits && window.size() == screen && display.size() == screen;
        Sidebar& sidebar = *window.content().sidebar();
        for (QWidget* control : std::initializer_list<QWidget*>{
                 sidebar.start(), sidebar.shutdown(), sidebar.forceStop(), sidebar.dataFolder(),
                 window.content().logDrawer()}) {
            const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
            fits = fits && control->isVisible() && window.rect().contains(place);
        }
        return fits;
    }

    // The desktop's screenshot with the window on it: how much background it shows (in device
    // pixels, against the pixels outside the window) and whether the guest's console is on it.
    struct Picture {
        QImage shot;
        qint64 background = 0;
        qint64 outside = 0;
        bool noneThrough = false;
        bool guestShown = false;
    };

    // The compositor's screenshot and the view's own picture are taken one after the other, and
    // the compositor may not have shown the view's newest frame yet: looked at again for a few
    // seconds before a see-through or missing picture counts.
    Picture pictureOf(MainWindow& window, GuestDisplay& display) const
    {
        const QSize screen = desktop->screen();
        const QRect frame = window.frameGeometry();
        const int scale = desktop->scale();
        Picture picture;
        const qint64 outside = static_cast<qint64>(screen.width()) * screen.height() -
                               static_cast<qint64>(std::min(frame.width(), screen.width())) *
                                   std::min(frame.height(), screen.height());
        picture.outside = outside * scale * scale;
        // Rounded corners, the odd pixel of a border and a frame the window manager draws a
        // little off what it reports: 3 % of the screen.
        const qint64 slack = static_cast<qint64>(screen.width()) * screen.height() * 3 / 100;
        for (int attempt = 0; attempt < 8 && !(picture.noneThrough && picture.guestShown);
             ++attempt) {
            if (attempt > 0)
                QTest::qWait(500);
            picture.shot = desktop->screenshot();
            picture.background = backgroundPixels(picture.shot);
            picture.noneThrough = picture.background <= (outside + slack) * scale * scale;
            const QImage drawn = display.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRectF shown = display.pictureRect();
            const QRect pictureInDevice((shown.topLeft() * scale).toPoint(),
                                        (shown.size() * scale).toSize());
            const QImage text = consoleText(drawn, pictureInDevice, 24 * scale);
            picture.guestShown =
                !picture.shot.isNull() && !text.isNull() && shows(picture.shot, text);
        }
        return picture;
    }

    // Whether a window's frame fits the screen. A frame of an odd number of device pixels is a
    // logical pixel more after rounding.
    bool onScreen(const QRect& frame) const
    {
        const int rounding = desktop->scale() > 1 ? 1 : 0;
        return frame.width() <= desktop->screen().width() + rounding &&
               frame.height() <= desktop->screen().height() + rounding;
    }

    std::unique_ptr<Desktop> desktop;
};

TEST_F(WindowOnTheDesktopTest, AMaximizedStateSavedOnALargerScreenOpensNormalAndFits)
{
    FakeHostInfo host{8, 16ULL << 30};
    FakeMachines machines;
    FakeVirtualizationHost virtualization;
    FakePreferences preferences;
    FakeDialogs dialogs;
    TemporaryDirectory scratch;
    VMController controller(
        scratch / "workspace",
        controllerParts(host, virtualization, preferences, dialogs, machines.factory()));
    MainWindow window(controller, host,
                      {.version = QCoreApplication::applicationVersion(),
                       .makeGuestView = guestDisplayFactory(),
                       .openFolder = [](const std::filesystem::path&) { return true; }});
    // As the last run on a 2560 x 1440 monitor left it.
    preferences.setString(WindowGeometry::preferencesKey,
                          WindowGeometry::format({.normal = QRect(300, 200, 1600, 1000),
                                                  .maximized = true,
                                                  .screen = QSize(2560, 1400)}));
    WindowGeometry::restore(window, preferences);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    desktop->placeFreely(window);
    QTest::qWait(1000);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_TRUE(onScreen(window.frameGeometry()));

    // Maximizing here is this screen's size, which the window takes.
    if (desktop->maximizes()) {
        desktop->toggleMaximized(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }, stateTimeout));
        QTest::qWait(1000);
        EXPECT_TRUE(window.isVisible() && window.windowHandle()->isExposed());
        EXPECT_TRUE(onScreen(window.frameGeometry()));
    }
}

TEST_F(WindowOnTheDesktopTest, TheWindowTakesEveryStateTheDesktopGivesItAndShowsTheGuest)
{
    TestGuestRun guest;
    ASSERT_TRUE(guest.ready()) << "scripts/build-test-guest did not build the guest";
    MainWindow window(guest.controller(), guest.host(),
                      {.version = QCoreApplication::applicationVersion(),
                       .makeGuestView = guestDisplayFactory(),
                       .openFolder = [](const std::filesystem::path&) { return true; }});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    desktop->placeFreely(window);
    ASSERT_TRUE(guest.startAndWaitForKeyboard());
    auto* display = window.findChild<GuestDisplay*>();
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !display->guestScreenSize().isEmpty(); }, 30'000))
        << "the view has no picture of the guest";
    ASSERT_TRUE(QTest::qWaitFor([&] { return display->hasFocus(); }, stateTimeout));
    look("normal", window, *display);

    if (desktop->maximizes()) {
        desktop->toggleMaximized(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }, stateTimeout));
        look("maximized", window, *display);
        desktop->toggleMaximized(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMaximized(); }, stateTimeout));
        look("restored", window, *display);
    }

    if (const std::optional<QRect> whole = desktop->tileAlone(window)) {
        EXPECT_GE(whole->width(), desktop->screen().width() - 8);
        look("tiled alone", window, *display, whole);
    }
    if (desktop->tiles()) {
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.resize(400, 300);
        const std::optional<QRect> tile = desktop->tile(window, other);
        ASSERT_TRUE(tile) << "the desktop did not say where the tile is";
        EXPECT_LE(tile->width(), desktop->screen().width() / 2 + 1);
        look("tiled", window, *display, tile);
        desktop->untile(window, other);
        window.activateWindow();
        display->setFocus();
    }

    // The guest's screen holds the keyboard: Ctrl+Alt+F is the one way in and out by keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return display->hasFocus(); }, stateTimeout));
    desktop->press(QStringLiteral("ctrl+alt+f"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, stateTimeout))
        << "Ctrl+Alt+F through the desktop did not enter full screen";
    EXPECT_FALSE(window.content().sidebar()->isVisible());
    if (window.isFullScreen())
        look("fullscreen", window, *display);
    desktop->press(QStringLiteral("ctrl+alt+f"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, stateTimeout))
        << "Ctrl+Alt+F through the desktop did not leave full screen";

    // Ctrl+Alt+G hands the keyboard back; then F11 is the window's again.
    desktop->press(QStringLiteral("ctrl+alt+g"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !display->hasFocus(); }, stateTimeout))
        << "Ctrl+Alt+G through the desktop did not let go of the keyboard";
    desktop->press(QStringLiteral("F11"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, stateTimeout))
        << "F11 through the desktop did not enter full screen";
    desktop->press(QStringLiteral("F11"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, stateTimeout))
        << "F11 through the desktop did not leave full screen";
    look("normal again", window, *display);
}

} // namespace
} // namespace halcyon::test
