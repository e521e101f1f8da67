/*
 * Paints the logo through one static routine, which the widget's paint event calls with its stored
 * size and direction and which other code can call with its own painter. The routine prefers the
 * image resource and falls back to a drawn figure on a gradient circle.
 */
#include "desktop/ui/BrandLogo.h"

#include "desktop/ui/Brand.h"
#include "desktop/ui/Symbols.h"

#include <QLinearGradient>
#include <QPainter>

namespace halcyon {

BrandLogo::BrandLogo(int size, bool facesRight, QWidget* parent)
    : QWidget(parent)
    , size_(size)
    , facesRight_(facesRight)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("岚桥澄明AI"));
}

void BrandLogo::paint(QPainter& painter, int size, bool facesRight)
{
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, size, size);
    // Read on every drawing, so a missing or replaced resource shows at once.
    if (const auto image = Brand::logo()) {
        // Mirrors about the vertical centre line by mapping x to size − x: at size 40, x = 0 lands
        // on 40 and x = 40 on 0. Without the translation the image would fall left of the square.
        if (facesRight) {
            painter.translate(size, 0);
            painter.scale(-1, 1);
        }
        painter.drawImage(square, *image);
    } else {
        QLinearGradient gradient(square.topLeft(), square.bottomRight());
        gradient.setColorAt(0, Brand::sky);
        gradient.setColorAt(1, Brand::deep);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(square);
        // The figure takes the middle half: at size 40 it is a 20 px square starting at (10, 10).
        const double symbol = size * 0.5;
        Symbols::draw(painter, Symbol::figureRun,
                      QRectF((size - symbol) / 2, (size - symbol) / 2, symbol, symbol), Qt::white);
    }
    painter.restore();
}

void BrandLogo::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    paint(painter, size_, facesRight_);
}

} // namespace halcyon
