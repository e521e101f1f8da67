#include "desktop/display/OpaqueScreen.h"

#include <array>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace halcyon {
namespace {

constexpr int width = 8;
constexpr int height = 6;
constexpr int stride = width * 4;

// The guest's black as SPICE hands it over: the unused byte at 0, in a buffer of its own that
// the screen's picture wraps.
struct GuestScreen {
    std::array<unsigned char, stride * height> pixels{};
    QImage picture{pixels.data(), width, height, stride, QImage::Format_RGB32};

    void makeOpaque(const QRect& rect)
    {
        OpaqueScreen::makeOpaque(pixels.data(), stride, {width, height}, rect);
    }
    int unusedByte(int x, int y) const { return qAlpha(pixel(x, y)); }
    QRgb pixel(int x, int y) const
    {
        return reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x];
    }
};

// The alpha of a pixel of the picture painted 1:1 into a window with an alpha channel.
int paintedAlpha(const GuestScreen& screen)
{
    QImage window(width, height, QImage::Format_ARGB32_Premultiplied);
    window.fill(Qt::transparent);
    QPainter(&window).drawImage(0, 0, screen.picture);
    return qAlpha(window.pixel(3, 3));
}

TEST(OpaqueScreenTest, AGuestsBlackStaysBlackInAWindowWithAnAlphaChannel)
{
    GuestScreen screen;
    // Qt copies RGB32 as it is: unmended, the window shows through.
    ASSERT_EQ(paintedAlpha(screen), 0) << "Qt no longer copies the unused byte";
    screen.makeOpaque(screen.picture.rect());
    EXPECT_EQ(paintedAlpha(screen), 255);
    EXPECT_EQ(qRed(screen.pixel(3, 3)) + qGreen(screen.pixel(3, 3)) + qBlue(screen.pixel(3, 3)), 0);
}

TEST(OpaqueScreenTest, OnlyTheRedrawnPartWithinTheScreenIsTouched)
{
    GuestScreen screen;
    // Reaches past the right and bottom edges: that is not the screen's memory.
    screen.makeOpaque(QRect(5, 4, 10, 10));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(screen.unusedByte(x, y), x >= 5 && y >= 4 ? 255 : 0) << x << "," << y;
    }
    // No buffer, or a part outside it: nothing happens.
    OpaqueScreen::makeOpaque(nullptr, stride, {width, height}, QRect(0, 0, width, height));
    screen.makeOpaque(QRect(-5, -5, 4, 4));
    EXPECT_EQ(screen.unusedByte(0, 0), 0);
}

} // namespace
} // namespace halcyon
