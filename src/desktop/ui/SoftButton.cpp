/*
 * Paints a text button from its enabled, pressed and focus state, with danger_ choosing red or
 * blue for the text and the focus ring. sizeHint() and paintEvent() share the same margins and
 * must change together.
 */
#include "desktop/ui/SoftButton.h"

#include "desktop/ui/Brand.h"

#include <QPainter>
#include <QPainterPath>

namespace halcyon {

SoftButton::SoftButton(const QString& text, bool danger, QWidget* parent)
    : QAbstractButton(parent)
    , danger_(danger)
{
    setText(text);
    setFont(Brand::font(Brand::TextStyle::callout));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize SoftButton::sizeHint() const
{
    // Adds 10 px at each side and 6 px above and below: text 48 wide and 16 high gives 68 by 28.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 12};
}

void SoftButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    const QPainterPath shape =
        Brand::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
    painter.save();
    // setOpacity() replaces the earlier value, hence the product. Pressed, the fill gets 0.6, and
    // restore() brings back full opacity for outline and text.
    painter.setOpacity(opacity() * fillOpacity());
    painter.fillPath(shape, Brand::mist);
    painter.restore();
    painter.strokePath(shape, QPen(Brand::line, 1));
    if (Brand::showsFocus(*this))
        Brand::paintFocusRing(
            painter, Brand::continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7),
            danger_ ? Brand::red : Brand::blue);
    painter.setPen(danger_ ? Brand::red : Brand::blue);
    painter.setFont(font());
    painter.drawText(rect().adjusted(10, 6, -10, -6), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace halcyon
