/*
 * Paints a button by hand: a gradient, a focus ring, then an optional symbol and the text, centred
 * as a group. Opacity is worked out from the button's state at each paint, whereas the shadow is a
 * graphics effect whose colour has to be updated when the enabled state changes. QAbstractButton
 * supplies the pressed state and the clicks.
 */
#include "desktop/ui/PrimaryButton.h"

#include "desktop/ui/Brand.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace halcyon {

PrimaryButton::PrimaryButton(const QString& text, std::optional<Symbol> symbol, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol)
    , shadow_(new QGraphicsDropShadowEffect(this))
{
    setText(text);
    setFont(Brand::font(Brand::TextStyle::headline));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    shadow_->setBlurRadius(6);
    shadow_->setOffset(0, 3);
    setGraphicsEffect(shadow_);
    updateShadow();
}

QSize PrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A font height of 20 and a text width of 80 with a symbol give 80 + 26 + 24 = 130 by 40.
    const int symbol = symbol_ ? metrics.height() + 6 : 0;
    return {metrics.horizontalAdvance(text()) + symbol + 24, metrics.height() + 20};
}

double PrimaryButton::opacity() const
{
    if (!isEnabled())
        return 0.4;
    return isDown() ? 0.85 : 1.0;
}

bool PrimaryButton::hasShadow() const
{
    return shadow_->color().alpha() != 0;
}

void PrimaryButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Disabling a container also sends this event to its children, so the shadow follows either
    // way.
    if (event->type() == QEvent::EnabledChange)
        updateShadow();
}

void PrimaryButton::updateShadow()
{
    QColor colour = Brand::blue;
    // Zero alpha hides the shadow while the effect stays installed; hasShadow reads this same
    // alpha.
    colour.setAlphaF(isEnabled() ? 0.3F : 0.0F);
    shadow_->setColor(colour);
}

void PrimaryButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, Brand::sky);
    gradient.setColorAt(1, Brand::deep);
    painter.fillPath(Brand::continuousRoundedRect(area, 10), gradient);
    // White inside the blue: the ring shows on the button's own gradient.
    if (Brand::showsFocus(*this))
        Brand::paintFocusRing(
            painter, Brand::continuousRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 7),
            Qt::white);

    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int symbolSide = symbol_ ? metrics.ascent() : 0;
    const int gap = symbol_ ? 6 : 0;
    // For a width of 200, text of 80, a symbol of 16 and a gap of 6, left is 49 and the text
    // starts at 71.
    const int left = (width() - textWidth - symbolSide - gap) / 2;
    if (symbol_)
        Symbols::draw(painter, *symbol_,
                      QRectF(left, (height() - symbolSide) / 2.0, symbolSide, symbolSide),
                      Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(left + symbolSide + gap, 0, textWidth + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

} // namespace halcyon
