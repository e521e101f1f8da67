#pragma once

#include "desktop/ui/Symbols.h"

#include <optional>

#include <QAbstractButton>

class QGraphicsDropShadowEffect;

namespace halcyon {

// The main call to action: white text on a sky-to-deep gradient with a blue shadow; drawn at
// 40 % without a shadow when disabled (by itself or by a disabled container), 85 % pressed.
class PrimaryButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PrimaryButton(const QString& text, std::optional<Symbol> symbol = std::nullopt,
                           QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // The opacity of the whole button in its present state.
    double opacity() const;
    bool hasShadow() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShadow();

    std::optional<Symbol> symbol_;
    QGraphicsDropShadowEffect* shadow_;
};

} // namespace halcyon
