/*
 * Gives a label the small caption font, word wrap and the secondary text colour.
 */
#include "desktop/ui/Note.h"

#include "desktop/ui/Brand.h"

namespace halcyon {

Note::Note(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setFont(Brand::font(Brand::TextStyle::caption2));
    setWordWrap(true);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Brand::secondaryText);
    // Set for the disabled state too, which has its own palette entry.
    colours.setColor(QPalette::Disabled, QPalette::WindowText, Brand::secondaryText);
    setPalette(colours);
}

} // namespace halcyon
