/*
 * Keeps the window's place between runs as one JSON string in the preferences. Saving reads the
 * live window and writes its normal rectangle, maximized flag and screen size; restoring parses
 * that text, picks a screen, fits the rectangle to it and only then touches the window. Parsing
 * and fitting work on plain values, so a bad record is turned away before the window changes.
 */
#include "desktop/app/WindowGeometry.h"

#include "desktop/ui/MainWindow.h"

#include <algorithm>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWidget>

namespace halcyon::WindowGeometry {
namespace {

// Before it, Qt's own geometry record (base64), which replayed a maximized state as it was.
constexpr int version = 2;

const QScreen* screenFor(const QWidget& window, const QRect& place)
{
    // The centre decides for a window lying across two screens. It is on no screen when, say, that
    // monitor is gone, and the result is then null.
    if (const QScreen* screen = QGuiApplication::screenAt(place.center()))
        return screen;
    return window.screen();
}

} // namespace

std::optional<Record> parse(const std::string& text)
{
    // Text that is not JSON gives a null document and so an empty object, whose version reads as 0
    // and is refused below.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("version")).toInt() != version)
        return std::nullopt;
    const auto number = [&](const char* name) {
        return object.value(QString::fromLatin1(name)).toInt();
    };
    Record record{
        .normal = QRect(number("x"), number("y"), number("width"), number("height")),
        .maximized = object.value(QStringLiteral("maximized")).toBool(),
        .screen = QSize(number("screenWidth"), number("screenHeight")),
    };
    // Missing or non-numeric fields read as 0, so a record without a width or height ends here,
    // while one without x merely starts at 0.
    if (record.normal.isEmpty())
        return std::nullopt;
    return record;
}

std::string format(const Record& record)
{
    const QJsonObject object{
        {QStringLiteral("version"), version},
        {QStringLiteral("x"), record.normal.x()},
        {QStringLiteral("y"), record.normal.y()},
        {QStringLiteral("width"), record.normal.width()},
        {QStringLiteral("height"), record.normal.height()},
        {QStringLiteral("maximized"), record.maximized},
        {QStringLiteral("screenWidth"), record.screen.width()},
        {QStringLiteral("screenHeight"), record.screen.height()},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

Record fitted(const Record& record, const QRect& inside, QSize screen)
{
    if (inside.isEmpty())
        return {.normal = record.normal, .maximized = false, .screen = record.screen};
    // Cut the size first: std::clamp needs its upper bound not below its lower one. With inside 0
    // to 1919 and a width of 800, x = 1500 becomes 1919 + 1 - 800 = 1120.
    const QSize size = record.normal.size().boundedTo(inside.size());
    const QPoint place(
        std::clamp(record.normal.x(), inside.left(), inside.right() + 1 - size.width()),
        std::clamp(record.normal.y(), inside.top(), inside.bottom() + 1 - size.height()));
    // Maximized on another screen is a size that screen gave: this one decides afresh.
    return {.normal = QRect(place, size),
            .maximized = record.maximized && record.screen == screen,
            .screen = screen};
}

void restore(QWidget& window, const platform::Preferences& preferences)
{
    const auto stored = preferences.string(preferencesKey);
    const auto record = stored ? parse(*stored) : std::nullopt;
    if (!record)
        return;
    const QScreen* screen = screenFor(window, record->normal);
    const Record placed = screen != nullptr ? fitted(*record, MainWindow::insideOf(*screen),
                                                     screen->availableGeometry().size())
                                            : fitted(*record, QRect(), QSize());
    // On Wayland the compositor places the window and only the size counts.
    window.setGeometry(placed.normal);
    // Set after the geometry, so that leaving the maximized state has the normal rectangle to
    // return to.
    if (placed.maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void save(const QWidget& window, platform::Preferences& preferences)
{
    const bool normal = !(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    const QRect place =
        normal || window.normalGeometry().isEmpty() ? window.geometry() : window.normalGeometry();
    const QScreen* screen = window.screen();
    // Without a screen the size is stored as -1 by -1, which matches no real screen, so a
    // maximized state is dropped on restore.
    preferences.setString(
        preferencesKey,
        format({.normal = place,
                .maximized = window.windowState().testFlag(Qt::WindowMaximized),
                .screen = screen != nullptr ? screen->availableGeometry().size() : QSize()}));
}

} // namespace halcyon::WindowGeometry
