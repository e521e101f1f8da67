// The real main window on a Wayland compositor (weston, headless; under-weston.sh): what the
// compositor shows of it, what assistive technology reads from it over the accessibility bus,
// and the guest's screen of a real VM under QEMU. With HALCYON_WAYLAND_SCREENSHOTS naming a
// folder, the compositor's pictures are kept there (scripts/screenshot).
#include "PictureMatch.h"
#include "TestGuestRun.h"
#include "desktop/display/GuestDisplay.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "desktop/ui/ContentView.h"
#include "desktop/ui/FolderOpener.h"
#include "desktop/ui/MainWindow.h"
#include "desktop/ui/WelcomeView.h"
#include "platform/HostInfo.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/FakeMachine.h"
#include "support/desktop/Fakes.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

// What the compositor shows now, through weston's screenshooter.
QImage compositorPicture()
{
    // The screenshooter writes into its working directory. A temporary folder for each call keeps
    // the name pattern below from finding a picture of an earlier call.
    TemporaryDirectory folder;
    QProcess shooter;
    shooter.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    // A program that cannot be started also ends in NotRunning, so the wait stops early and the
    // missing file gives the null image. On a timeout the QProcess destructor kills the program.
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    // Its request is answered by the compositor while this process keeps drawing.
    if (!QTest::qWaitFor([&] { return shooter.state() == QProcess::NotRunning; }, 20'000))
        return {};
    const QStringList pictures =
        QDir(shooter.workingDirectory()).entryList({QStringLiteral("wayland-screenshot-*.png")});
    if (pictures.isEmpty())
        return {};
    // RGB32 has no transparency, and the tests convert their own grabs to it too, so both sides
    // compare as opaque colours. A file that does not load stays a null image.
    return QImage(shooter.workingDirectory() + QLatin1Char('/') + pictures.first())
        .convertToFormat(QImage::Format_RGB32);
}

// Does nothing unless the variable is set. A picture that cannot be saved is only reported and
// does not fail the test.
void keep(const QImage& picture, const char* name)
{
    const QString folder = qEnvironmentVariable("HALCYON_WAYLAND_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    const QString path =
        folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    std::cout << (picture.save(path) ? "wrote " : "could not write ") << path.toStdString() << '\n';
}

int colours(const QImage& image)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    }
    return static_cast<int>(seen.size());
}

// The square of side within area of image that holds the most colours: a piece of text or a
// drawing, which a blank or stale surface cannot show by chance.
QImage richestPatch(const QImage& image, QRect area, int side)
{
    QImage best;
    // Below any real count, so the first square is always taken. Later ones must have strictly
    // more colours, so a tie keeps the earlier square.
    int bestColours = -1;
    // Steps of half a side make neighbouring squares overlap: with side 48 they start at 0, 24,
    // 48. Detail cut by the edge of one square lies further inside the next. When no square fits
    // the bounds, the result is a null image.
    for (int y = area.top(); y + side <= area.bottom(); y += side / 2) {
        for (int x = area.left(); x + side <= area.right(); x += side / 2) {
            const QImage patch = image.copy(x, y, side, side);
            const int count = colours(patch);
            if (count > bestColours) {
                best = patch;
                bestColours = count;
            }
        }
    }
    return best;
}

// Reads the accessibility tree over the accessibility bus, as a screen reader does. The calls
// wait while the event loop runs: the application that answers them is this process.
class AccessibilityBus {
public:
    // The accessibility bus is separate from the session bus, so its address has to be asked for
    // first. address() is static and can therefore run before bus_ exists.
    AccessibilityBus()
        : bus_(QDBusConnection::connectToBus(address(), QStringLiteral("halcyon-a11y-reader")))
    {}
    // Qt keeps a named connection registered until it is disconnected by that name; dropping bus_
    // alone would leave it open.
    ~AccessibilityBus() { QDBusConnection::disconnectFromBus(bus_.name()); }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool connected() const { return bus_.isConnected(); }

    // Every accessible name of every application on the bus.
    QStringList names()
    {
        QStringList found;
        // The registry's root has the running applications as its children, so one walk from there
        // covers them all.
        walk(QStringLiteral("org.a11y.atspi.Registry"),
             QStringLiteral("/org/a11y/atspi/accessible/root"), 0, found);
        return found;
    }

private:
    // A blocking call would stall the very event loop that has to answer it. The call's own limit
    // of 5 seconds is shorter than the 6 seconds waited here, so a silent peer normally ends as an
    // error reply, which callers recognise by the message type.
    static QDBusMessage await(QDBusConnection& bus, const QDBusMessage& message)
    {
        QDBusPendingCall call = bus.asyncCall(message, 5000);
        std::ignore = QTest::qWaitFor([&] { return call.isFinished(); }, 6000);
        return call.reply();
    }

    static QString address()
    {
        QDBusConnection session = QDBusConnection::sessionBus();
        const QDBusMessage reply =
            await(session, QDBusMessage::createMethodCall(
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        return reply.arguments().value(0).toString();
    }

    void walk(const QString& service, const QString& path, int depth, QStringList& found)
    {
        // Bounds the walk if the tree is huge or leads back into itself; each object visited costs
        // two round trips on the bus.
        if (depth > 40 || found.size() > 5000)
            return;
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
        const QDBusMessage name = await(bus_, get);
        // Properties.Get wraps the value in a variant, hence the two steps of unwrapping. An
        // object whose name cannot be read is left out, but its children are still visited.
        if (name.type() == QDBusMessage::ReplyMessage)
            found << name.arguments().value(0).value<QDBusVariant>().variant().toString();

        const QDBusMessage reply =
            await(bus_, QDBusMessage::createMethodCall(service, path,
                                                       QStringLiteral("org.a11y.atspi.Accessible"),
                                                       QStringLiteral("GetChildren")));
        // An object may disappear between being listed and being asked; that ends this branch
        // only, not the walk.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return;
        // Each child comes with its own service name, because the children of the registry's root
        // live in other processes. The list is read out completely before the recursion makes
        // further calls.
        std::vector<std::pair<QString, QString>> children;
        const auto list = reply.arguments().value(0).value<QDBusArgument>();
        // The reading order must follow the reply's signature, an array of structures of service
        // name and object path.
        list.beginArray();
        while (!list.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            list.beginStructure();
            list >> childService >> childPath;
            list.endStructure();
            children.emplace_back(childService, childPath.path());
        }
        list.endArray();
        for (const auto& [childService, childPath] : children)
            walk(childService, childPath, depth + 1, found);
    }

    QDBusConnection bus_;
};

class WaylandWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // On another platform plugin the window would never reach the compositor. A failed
        // assertion in SetUp keeps the test body from running.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"))
            << "run through under-weston.sh";
    }

    // The real guest display; folders are not opened.
    static ContentView::Options contentOptions()
    {
        return {.version = QCoreApplication::applicationVersion(),
                .makeGuestView = guestDisplayFactory(),
                .openFolder = [](const fs::path& /*folder*/) { return true; }};
    }

    TemporaryDirectory scratch;
    // Built from scratch, so it must be declared after it. The folder itself is not created here;
    // the test that puts files into it does that.
    fs::path workspace = scratch / "workspace";
    FakePreferences preferences;
    FakeDialogs dialogs;
};

TEST_F(WaylandWindowTest, TheWelcomeWindowReachesTheCompositorAndAssistiveTechnology)
{
    FakeHostInfo host{8, 16ULL << 30};
    FakeMachines machines;
    FakeVirtualizationHost virtualization;
    VMController controller(
        workspace, controllerParts(host, virtualization, preferences, dialogs, machines.factory()));
    MainWindow window(controller, host, contentOptions());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The welcome screen as the window draws it must be what the compositor shows.
    WelcomeView* welcome = window.content().welcome();
    ASSERT_NE(welcome, nullptr);
    const QImage drawn = welcome->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage patch = richestPatch(drawn, drawn.rect(), 48);
    QImage picture;
    const bool painted = QTest::qWaitFor(
        [&] {
            picture = compositorPicture();
            return !picture.isNull() && shows(picture, patch);
        },
        30'000);
    keep(picture, "wayland");
    ASSERT_FALSE(picture.isNull()) << "weston-screenshooter gave no picture";
    EXPECT_TRUE(painted) << "the compositor does not show the welcome screen";

    AccessibilityBus accessibility;
    ASSERT_TRUE(accessibility.connected()) << "no accessibility bus";
    const QStringList expected = {QStringLiteral("岚桥澄明AI"), QStringLiteral("独立隔离"),
                                  QStringLiteral("开箱即用"),   QStringLiteral("数据本地"),
                                  QStringLiteral("启动工作台"), QStringLiteral("下载并安装模板")};
    QStringList names;
    const bool all = QTest::qWaitFor(
        [&] {
            names = accessibility.names();
            return std::all_of(expected.begin(), expected.end(),
                               [&](const QString& name) { return names.contains(name); });
        },
        30'000);
    EXPECT_TRUE(all) << "read: " << names.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(WaylandWindowTest, TheGuestsScreenReachesTheCompositorWhileTheTinyGuestRuns)
{
    TestGuestRun guest;
    ASSERT_TRUE(guest.ready()) << "scripts/build-test-guest did not build the guest";
    VMController& controller = guest.controller();
    MainWindow window(controller, guest.host(), contentOptions());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(guest.startAndWaitForKeyboard());
    auto* display = window.findChild<GuestDisplay*>();
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !display->guestScreenSize().isEmpty() && !display->showsReleaseHint(); },
        30'000))
        << "the view has no picture of the guest";
    // weston offers no keyboard-shortcuts-inhibit protocol: its combinations stay its own, and
    // the guest's screen works without them.
    EXPECT_FALSE(display->holdsDesktopCombinations());
    QTest::qWait(2000); // the console's last lines reach the screen

    // Where the guest's screen meets the sidebar, as the window draws it: the compositor must
    // show the guest's screen in the main area, where the welcome screen was.
    const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint corner = display->mapTo(&window, QPoint(0, 0));
    const QImage patch = drawn.copy(corner.x() - 24, corner.y() + 40, 64, 64);
    ASSERT_GT(colours(patch), 2) << "no edge between the sidebar and the guest's screen";
    QImage shown;
    const bool onScreen = QTest::qWaitFor(
        [&] {
            shown = compositorPicture();
            return !shown.isNull() && shows(shown, patch);
        },
        20'000);
    keep(shown, "wayland-guest");
    EXPECT_TRUE(onScreen) << "the compositor does not show the guest's console";
}

} // namespace
} // namespace halcyon::test
