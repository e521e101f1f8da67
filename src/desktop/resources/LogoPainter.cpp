// Draws the application's logo at build time: a blue disc with a white running figure
// crossing a bridge arc. Writes one square PNG to the path given.
#include "desktop/ui/Symbols.h"

#include <cstdio>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: logo-painter SIZE OUTPUT.png\n", stderr);
        return 2;
    }
    const int size = QString::fromLocal8Bit(argv[1]).toInt();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size, size);

    QLinearGradient disc(0, 0, 1, 1);
    disc.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    disc.setColorAt(1, QColor(0x1D, 0x4E, 0xD8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));

    // Morning light from the upper left.
    QRadialGradient glow(QPointF(0.3, 0.25), 0.6);
    glow.setColorAt(0, QColor(255, 255, 255, 70));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(glow);
    painter.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));

    // The bridge: a soft arc the figure runs across.
    QPainterPath bridge;
    bridge.moveTo(0.14, 0.80);
    bridge.quadTo(0.5, 0.58, 0.86, 0.80);
    painter.setPen(QPen(QColor(255, 255, 255, 150), 0.035, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bridge);

    painter.resetTransform();
    halcyon::Symbols::draw(painter, halcyon::Symbol::figureRun,
                           QRectF(size * 0.24, size * 0.14, size * 0.52, size * 0.52), Qt::white);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
