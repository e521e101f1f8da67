/*
 * Compares pictures by colour, ignoring alpha, and searches for a patch at each position until one
 * fits.
 */
#include "PictureMatch.h"

#include <cstdlib>

namespace halcyon::test {

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

bool shows(const QImage& picture, const QImage& patch)
{
    // The last fitting row counts: a 48-high patch in a 600-high picture is tried up to y = 552. A
    // patch larger than the picture gives false.
    for (int y = 0; y + patch.height() <= picture.height(); ++y) {
        for (int x = 0; x + patch.width() <= picture.width(); ++x) {
            bool match = true;
            for (int py = 0; py < patch.height() && match; ++py) {
                for (int px = 0; px < patch.width() && match; ++px)
                    match = near(picture.pixel(x + px, y + py), patch.pixel(px, py), 2);
            }
            if (match)
                return true;
        }
    }
    return false;
}

} // namespace halcyon::test
