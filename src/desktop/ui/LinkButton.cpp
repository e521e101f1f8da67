#include "desktop/ui/LinkButton.h"

#include "desktop/ui/Brand.h"

namespace halcyon {

LinkButton::LinkButton(const QString& text, const QFont& font, QWidget* parent)
    : QPushButton(text, parent)
{
    setFont(font);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Focus shows as the underline of a link.
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }"
                                 "QPushButton:focus { text-decoration: underline; }"
                                 "QPushButton:disabled { color: %2; }")
                      .arg(Brand::blue.name(), Brand::gray.name()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reached with Tab, never focused by a click: a link is not left underlined after use.
    setFocusPolicy(Qt::TabFocus);
}

} // namespace halcyon
