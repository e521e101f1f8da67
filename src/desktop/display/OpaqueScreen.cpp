/*
 * Forces the top byte of each 32-bit pixel in a rectangle to 0xff, in place.
 */
#include "desktop/display/OpaqueScreen.h"

#include <cstdint>
#include <cstring>

namespace halcyon::OpaqueScreen {

void makeOpaque(unsigned char* pixels, int stride, QSize screen, const QRect& rect)
{
    // Clipping keeps the writes below inside the buffer. A null buffer is allowed and means there
    // is nothing to do.
    const QRect area = rect.intersected(QRect(QPoint(0, 0), screen));
    if (pixels == nullptr || area.isEmpty())
        return;
    constexpr std::uint32_t opaque = 0xff000000U;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        unsigned char* line = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = area.left(); x <= area.right(); ++x) {
            // A native-endian 32-bit value: its top byte is the unused one, as in Qt's RGB32.
            std::uint32_t pixel = 0;
            // memcpy needs no alignment of the buffer; 0x00336699 becomes 0xff336699.
            std::memcpy(&pixel, line + static_cast<std::ptrdiff_t>(x) * 4, sizeof pixel);
            pixel |= opaque;
            std::memcpy(line + static_cast<std::ptrdiff_t>(x) * 4, &pixel, sizeof pixel);
        }
    }
}

} // namespace halcyon::OpaqueScreen
