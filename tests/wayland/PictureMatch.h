#pragma once

#include <QImage>

namespace halcyon::test {

// Whether two colours are the same within tolerance steps of each channel.
bool near(QRgb a, QRgb b, int tolerance);

// Whether the picture holds the patch somewhere, pixel for pixel: exact in practice, a step of
// rounding allowed for the compositor's copy.
bool shows(const QImage& picture, const QImage& patch);

} // namespace halcyon::test
