#pragma once

#include <QAbstractButton>

namespace halcyon {

// The secondary button: blue text (red when danger) on a mist rounded rectangle with a thin
// outline, stretched across the width it is given. Disabled (by itself or by a disabled
// container) it is drawn at 40 % with no press effect, as the primary button is.
class SoftButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SoftButton(const QString& text, bool danger = false, QWidget* parent = nullptr);

    bool danger() const { return danger_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // The opacity of the whole button, and of its fill within it, in its present state.
    double opacity() const { return isEnabled() ? 1.0 : 0.4; }
    double fillOpacity() const { return isEnabled() && isDown() ? 0.6 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool danger_;
};

} // namespace halcyon
