#pragma once

#include <QCheckBox>

namespace halcyon {

// A switch of the sidebar: a check box whose box is filled with the accent blue while it is on,
// so that it shows the window's accent rather than the style's dark check mark. Disabled, it is
// drawn at 40 %, as the buttons are.
class Toggle final : public QCheckBox {
    Q_OBJECT

public:
    explicit Toggle(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace halcyon
