/*
 * Draws the symbols as vector shapes given in a unit square, with x and y from 0 to 1 and y
 * pointing down. The public draw function maps that square onto the target rectangle and picks one
 * helper by symbol. The helpers set their own pen and brush and rely on draw to restore the
 * painter afterwards.
 */
#include "desktop/ui/Symbols.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace halcyon::Symbols {
namespace {

// The figure faces right: head forward, front arm and knee raised.
void drawRunner(QPainter& painter, const QColor& colour)
{
    // The width is in unit-square terms and scales with the symbol: 0.1 is 2 pixels at a side of
    // 20.
    QPen pen(colour, 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Joins the points by straight lines in the given order. The list must hold at least one
    // point, as the first is read unconditionally.
    const auto stroke = [&](std::initializer_list<QPointF> points) {
        QPainterPath path;
        path.moveTo(*points.begin());
        for (auto point = points.begin() + 1; point != points.end(); ++point)
            path.lineTo(*point);
        painter.drawPath(path);
    };
    stroke({{0.56, 0.33}, {0.45, 0.58}});               // torso
    stroke({{0.54, 0.37}, {0.38, 0.44}, {0.27, 0.36}}); // back arm
    stroke({{0.54, 0.37}, {0.67, 0.48}, {0.80, 0.42}}); // front arm
    stroke({{0.45, 0.58}, {0.64, 0.68}, {0.60, 0.88}}); // front leg
    stroke({{0.45, 0.58}, {0.36, 0.77}, {0.19, 0.80}}); // back leg
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(0.64, 0.17), 0.095, 0.095);
}

void drawFolder(QPainter& painter, const QColor& colour)
{
    QPainterPath path;
    path.moveTo(0.08, 0.26);
    path.quadTo(0.08, 0.18, 0.16, 0.18);
    path.lineTo(0.38, 0.18);
    path.lineTo(0.46, 0.27);
    path.lineTo(0.84, 0.27);
    path.quadTo(0.92, 0.27, 0.92, 0.35);
    path.lineTo(0.92, 0.74);
    path.quadTo(0.92, 0.82, 0.84, 0.82);
    path.lineTo(0.16, 0.82);
    path.quadTo(0.08, 0.82, 0.08, 0.74);
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(path);
}

void drawDisc(QPainter& painter, const QColor& colour)
{
    QPainterPath ring;
    // From outside in, a point lies within one, two, three or four circles. Odd counts are filled,
    // so the bands 0.42 to 0.34 and 0.14 to 0.07 are painted.
    ring.addEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
    ring.addEllipse(QPointF(0.5, 0.5), 0.34, 0.34);
    ring.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
    ring.addEllipse(QPointF(0.5, 0.5), 0.07, 0.07);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(ring); // odd-even fill leaves the two gaps open
}

void drawPlay(QPainter& painter, const QColor& colour)
{
    QPainterPath path;
    path.moveTo(0.24, 0.12);
    path.lineTo(0.86, 0.5);
    path.lineTo(0.24, 0.88);
    path.closeSubpath();
    // Stroking in the fill colour rounds the corners. Half the pen lies outside the path, so the
    // left edge at 0.24 reaches 0.20.
    painter.setPen(QPen(colour, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPath(path);
}

} // namespace

void draw(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& colour)
{
    const double side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the square along the longer side: a 40 by 20 rectangle at the origin gives side 20
    // and an origin of (10, 0).
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side, side);
    switch (symbol) {
    case Symbol::play:
        drawPlay(painter, colour);
        break;
    case Symbol::folder:
        drawFolder(painter, colour);
        break;
    case Symbol::opticalDisc:
        drawDisc(painter, colour);
        break;
    case Symbol::figureRun:
        drawRunner(painter, colour);
        break;
    }
    painter.restore();
}

} // namespace halcyon::Symbols
