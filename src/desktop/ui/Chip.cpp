/*
 * Draws a label on a capsule, sized to its text plus margins that keep the words clear of the
 * round ends.
 */
#include "desktop/ui/Chip.h"

#include "desktop/ui/Brand.h"

namespace halcyon {

Chip::Chip(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setFont(Brand::font(Brand::TextStyle::caption, QFont::Medium));
    setContentsMargins(12, 5, 12, 5);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Brand::blue);
    setPalette(colours);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::paintEvent(QPaintEvent* event)
{
    // The capsule must come first, since its white fill would cover the text.
    Brand::paintCapsule(*this);
    QLabel::paintEvent(event);
}

} // namespace halcyon
