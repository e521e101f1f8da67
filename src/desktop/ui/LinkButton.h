#pragma once

#include <QPushButton>

namespace halcyon {

// A flat button that looks like a link: blue text, no frame, a pointing hand.
class LinkButton final : public QPushButton {
    Q_OBJECT

public:
    LinkButton(const QString& text, const QFont& font, QWidget* parent = nullptr);
};

} // namespace halcyon
