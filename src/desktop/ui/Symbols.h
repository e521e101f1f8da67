#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace halcyon {

// The window's symbols, drawn as vector shapes: the triangle of "play", a filled folder, an
// optical disc and a running figure. The application's logo is drawn from the same shapes.
enum class Symbol { play, folder, opticalDisc, figureRun };

namespace Symbols {
// Draws symbol centred in the square that fits rect, in colour.
void draw(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& colour);
} // namespace Symbols

} // namespace halcyon
