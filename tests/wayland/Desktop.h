#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace halcyon::test {

// The desktop a window test runs on (under-nested-weston.sh, under-sway.sh, under-openbox.sh),
// driven as a person drives it: keys typed through the compositor or the X server, the window
// manager's own commands, and its own screenshots.
class Desktop {
public:
    // Which desktop the harness started, with its screen; none outside a harness.
    static std::unique_ptr<Desktop> underTest();
    virtual ~Desktop() = default;

    // "weston", "sway" or "openbox", and the screen as "1366x768@2".
    virtual QString name() const = 0;
    QString screenName() const;
    // The screen in logical pixels, and device pixels per logical one.
    QSize screen() const { return screen_; }
    int scale() const { return scale_; }

    // Makes the window a free one, as a new window is on most desktops (sway tiles it).
    virtual void placeFreely(QWidget& /*window*/) {}
    // Types keys as xdotool names them ("ctrl+alt+f", "F11") on the desktop's keyboard.
    virtual void press(const QString& keys) = 0;
    // Whether the window manager maximizes windows, and asks it to maximize or restore.
    virtual bool maximizes() const { return false; }
    virtual void toggleMaximized(QWidget& /*window*/) {}
    // Whether it tiles, and puts the window in the left half of the screen beside other; the
    // tile's inside, where the window must fit.
    virtual bool tiles() const { return false; }
    virtual std::optional<QRect> tile(QWidget& window, QWidget& other) = 0;
    // A tiling desktop's answer to maximizing: the window tiled alone, filling the screen; the
    // tile's inside. None where the desktop does not tile by itself.
    virtual std::optional<QRect> tileAlone(QWidget& /*window*/) { return std::nullopt; }
    // Back to a free window where the desktop tiles.
    virtual void untile(QWidget& /*window*/, QWidget& other);
    // The whole screen as the desktop shows it, in device pixels.
    virtual QImage screenshot() = 0;

    Desktop(QSize screen, int scale)
        : screen_(screen)
        , scale_(scale)
    {}

private:
    QSize screen_;
    int scale_;
};

// The background every harness gives its desktop: nothing of the window draws it.
inline constexpr unsigned backgroundColour = 0xffff00ffU;

} // namespace halcyon::test
