#include "Desktop.h"

#include "support/CommandOutput.h"

#include <functional>
#include <iostream>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace halcyon::test {
namespace {

// Runs a command of the desktop's; one that finds no window may come before the window is
// known to the desktop, and is tried again.
void run(const QString& command, int tries = 1)
{
    for (int attempt = 1;; ++attempt) {
        const CommandResult result = runShellCommand(command.toStdString());
        // The compositor passes what it was told on to the window: let the window take it.
        QTest::qWait(300);
        if (result.exitCode == 0)
            return;
        if (attempt >= tries) {
            std::cout << "failed (" << result.exitCode << "): " << command.toStdString() << '\n';
            return;
        }
    }
}

QString quoted(const QString& text)
{
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// A program that writes a PNG to standard output (or into its working folder), run while this
// process keeps serving its windows: the compositor may wait for them.
QImage pictureFrom(const QString& program, const QStringList& arguments, bool intoFolder)
{
    QProcess process;
    const QString folder =
        QDir::tempPath() + QStringLiteral("/halcyon-shot-") + QString::number(::getpid());
    QDir().mkpath(folder);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20'000))
        return {};
    QImage picture;
    if (intoFolder) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.png")});
        if (!files.isEmpty())
            picture = QImage(folder + QLatin1Char('/') + files.first());
    } else {
        picture = QImage::fromData(process.readAllStandardOutput(), "PNG");
    }
    QDir(folder).removeRecursively();
    return picture.convertToFormat(QImage::Format_RGB32);
}

class Weston final : public Desktop {
public:
    using Desktop::Desktop;
    QString name() const override { return QStringLiteral("weston"); }
    void press(const QString& keys) override
    {
        run(QStringLiteral("DISPLAY=%1 xdotool key %2").arg(outer(), keys));
    }
    bool maximizes() const override { return true; }
    // The desktop shell's own binding.
    void toggleMaximized(QWidget&) override { press(QStringLiteral("super+shift+m")); }
    std::optional<QRect> tile(QWidget&, QWidget&) override { return std::nullopt; }
    QImage screenshot() override
    {
        return pictureFrom(QStringLiteral("weston-screenshooter"), {}, true);
    }

private:
    static QString outer() { return qEnvironmentVariable("HALCYON_OUTER_DISPLAY"); }
};

class Sway final : public Desktop {
public:
    // sway has no keyboard of its own here: a virtual one is held for the whole test, so that
    // the window has a keyboard before the first key comes (a wtype that brought the seat's
    // first keyboard would type before the window took it).
    Sway(QSize screen, int scale)
        : Desktop(screen, scale)
    {
        keyboard_.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("3600000")});
        std::ignore = keyboard_.waitForStarted();
        QTest::qWait(500);
    }
    ~Sway() override
    {
        keyboard_.kill();
        keyboard_.waitForFinished();
    }
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    QString name() const override { return QStringLiteral("sway"); }
    // Through the virtual-keyboard protocol, with wtype's own key map.
    void press(const QString& keys) override
    {
        QStringList parts = keys.split(QLatin1Char('+'));
        const QString key = parts.takeLast();
        QString command = QStringLiteral("wtype");
        for (const QString& modifier : parts)
            command += QStringLiteral(" -P ") + keysym(modifier);
        command += QStringLiteral(" -k ") + key;
        for (auto it = parts.crbegin(); it != parts.crend(); ++it)
            command += QStringLiteral(" -p ") + keysym(*it);
        run(command);
    }
    bool tiles() const override { return true; }
    std::optional<QRect> tileAlone(QWidget& window) override
    {
        command(window, QStringLiteral("floating disable"));
        QTest::qWait(500);
        return inside(window);
    }
    std::optional<QRect> tile(QWidget& window, QWidget& other) override
    {
        command(window, QStringLiteral("floating disable"));
        other.show();
        std::ignore = QTest::qWaitForWindowExposed(&other);
        QTest::qWait(500);
        return inside(window);
    }
    void placeFreely(QWidget& window) override
    {
        command(window, QStringLiteral("floating enable"));
    }
    QImage screenshot() override
    {
        return pictureFrom(QStringLiteral("grim"), {QStringLiteral("-")}, false);
    }

    // Runs a sway command on the window.
    static void command(const QWidget& window, const QString& what)
    {
        run(QStringLiteral("swaymsg %1 %2")
                .arg(quoted(QStringLiteral("[title=\"^%1$\"]").arg(window.windowTitle())), what),
            20);
    }

private:
    static QString keysym(const QString& modifier)
    {
        if (modifier == QStringLiteral("ctrl"))
            return QStringLiteral("Control_L");
        if (modifier == QStringLiteral("alt"))
            return QStringLiteral("Alt_L");
        if (modifier == QStringLiteral("shift"))
            return QStringLiteral("Shift_L");
        return QStringLiteral("Super_L");
    }

    QProcess keyboard_;

    // Where sway lets the window draw: its node's window rectangle, in logical pixels.
    static std::optional<QRect> inside(const QWidget& window)
    {
        const QJsonDocument tree = QJsonDocument::fromJson(
            QByteArray::fromStdString(commandOutput("swaymsg -t get_tree")));
        std::optional<QRect> found;
        const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.value(QStringLiteral("name")).toString() == window.windowTitle() &&
                node.value(QStringLiteral("pid")).toInt() == ::getpid()) {
                const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
                const QJsonObject inner = node.value(QStringLiteral("window_rect")).toObject();
                found = QRect(rect.value(QStringLiteral("x")).toInt() +
                                  inner.value(QStringLiteral("x")).toInt(),
                              rect.value(QStringLiteral("y")).toInt() +
                                  inner.value(QStringLiteral("y")).toInt(),
                              inner.value(QStringLiteral("width")).toInt(),
                              inner.value(QStringLiteral("height")).toInt());
            }
            for (const char* children : {"nodes", "floating_nodes"}) {
                for (const QJsonValue child : node.value(QString::fromLatin1(children)).toArray())
                    walk(child.toObject());
            }
        };
        walk(tree.object());
        return found;
    }
};

class Openbox final : public Desktop {
public:
    using Desktop::Desktop;
    QString name() const override { return QStringLiteral("openbox"); }
    void press(const QString& keys) override { run(QStringLiteral("xdotool key %1").arg(keys)); }
    bool maximizes() const override { return true; }
    // A double click on the title bar, as openbox is set up out of the box.
    void toggleMaximized(QWidget& window) override
    {
        const bool wasMaximized = window.isMaximized();
        // On a busy machine the window manager may take the two clicks for two single ones: a
        // double click that changed nothing is given once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QRect inner = window.geometry();
            // The window manager counts device pixels.
            const QPoint spot(inner.center().x(),
                              inner.top() - titleBarHeight(window) / (2 * scale()));
            run(QStringLiteral("xdotool mousemove --sync %1 %2 click --repeat 2 --delay 100 1")
                    .arg(spot.x() * scale())
                    .arg(spot.y() * scale()));
            if (QTest::qWaitFor([&] { return window.isMaximized() != wasMaximized; }, 3000))
                return;
        }
    }
    bool tiles() const override { return true; }
    // The title bar's height from the window manager's own word (_NET_FRAME_EXTENTS): on a busy
    // machine Qt may not have taken the frame in yet, and its frame geometry is then the window's.
    static int titleBarHeight(const QWidget& window)
    {
        const std::string answer =
            runShellCommand(
                QStringLiteral("xprop -id %1 _NET_FRAME_EXTENTS").arg(window.winId()).toStdString())
                .output;
        const QStringList extents =
            QString::fromStdString(answer).section(QLatin1Char('='), 1).split(QLatin1Char(','));
        return extents.size() == 4 ? extents[2].trimmed().toInt() : 0;
    }
    // What a tiling key of a desktop does: the window manager is asked for the left half.
    std::optional<QRect> tile(QWidget& window, QWidget&) override
    {
        const QRect frame = window.frameGeometry();
        const QRect inner = window.geometry();
        const QSize decoration = frame.size() - inner.size();
        const QRect half(0, 0, screen().width() / 2, screen().height());
        const QSize content = half.size() - decoration;
        run(QStringLiteral("xdotool windowmove %1 0 0 windowsize %1 %2 %3")
                .arg(window.winId())
                .arg(content.width() * scale())
                .arg(content.height() * scale()));
        QTest::qWait(500);
        return QRect(half.topLeft() + (inner.topLeft() - frame.topLeft()), content);
    }
    QImage screenshot() override
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

} // namespace

void Desktop::untile(QWidget& window, QWidget& other)
{
    other.hide();
    placeFreely(window);
}

QString Desktop::screenName() const
{
    return QStringLiteral("%1x%2@%3").arg(screen_.width()).arg(screen_.height()).arg(scale_);
}

std::unique_ptr<Desktop> Desktop::underTest()
{
    // "WIDTHxHEIGHT@SCALE", from the harness.
    const QString screen = qEnvironmentVariable("HALCYON_SCREEN");
    const QStringList parts = screen.split(QRegularExpression(QStringLiteral("[x@]")));
    if (parts.size() != 3)
        return nullptr;
    const QSize size(parts[0].toInt(), parts[1].toInt());
    const int scale = parts[2].toInt();
    if (qEnvironmentVariableIsSet("SWAYSOCK"))
        return std::make_unique<Sway>(size, scale);
    if (qEnvironmentVariableIsSet("HALCYON_OUTER_DISPLAY"))
        return std::make_unique<Weston>(size, scale);
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        return std::make_unique<Openbox>(size, scale);
    return nullptr;
}

} // namespace halcyon::test
