#pragma once

#include <QRect>
#include <QSize>

namespace halcyon {

// A guest's 32-bit xRGB screen as SPICE hands it over: the fourth byte of each pixel is unused
// and mostly 0. Qt paints such a buffer as opaque RGB32 by copying all four bytes, so into a
// window's backing store with an alpha channel (every Wayland window) it would arrive as
// see-through wherever a compositor blends by alpha. The unused byte is set to 0xff instead.
namespace OpaqueScreen {

// Sets the fourth byte of every pixel of rect (clipped to the screen) to 0xff. pixels is the
// screen's first line, stride the bytes from one line to the next.
void makeOpaque(unsigned char* pixels, int stride, QSize screen, const QRect& rect);

} // namespace OpaqueScreen
} // namespace halcyon
