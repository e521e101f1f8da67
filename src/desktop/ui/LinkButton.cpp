#include "desktop/ui/LinkButton.h"

#include "desktop/ui/Brand.h"

namespace halcyon {

LinkButton::LinkButton(const QString& text, const QFont& font, QWidget* parent)
    : QPushButton(text, parent)
{
    setFont(font);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }"
                                 "QPushButton:disabled { color: %2; }")
                      .arg(Brand::blue.name(), Brand::gray.name()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace halcyon
