/*
 * Splits the painting of a check box: the style draws the label and focus frame, and this code
 * draws the box and its tick over the place the style reserves for its own indicator. The checked
 * state and clicks stay with QCheckBox.
 */
#include "desktop/ui/Toggle.h"

#include "desktop/ui/Brand.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace halcyon {

Toggle::Toggle(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{}

void Toggle::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The label and the focus frame as the style draws them; the box is drawn here.
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    painter.drawControl(QStyle::CE_CheckBoxLabel, option);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the common base part, such as state and palette, as the two option types
        // differ.
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }

    // Starts afresh because option.rect was narrowed to the label above; the indicator's place has
    // to be worked out from the whole widget.
    initStyleOption(&option);
    const QRectF box = QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this))
                           .adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QPainterPath shape = Brand::continuousRoundedRect(box, 3);
    if (!isChecked()) {
        painter.fillPath(shape, isDown() ? Brand::mist : QColor(Qt::white));
        painter.strokePath(shape, QPen(Brand::line.darker(115), 1));
        return;
    }
    painter.fillPath(shape, isDown() ? Brand::deep : Brand::blue);
    // Points are fractions of the box, so the tick scales with it: in a 12 px box it starts 3 px
    // from the left.
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
    tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
    painter.strokePath(tick, QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

} // namespace halcyon
