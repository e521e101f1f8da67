#pragma once

#include <QWidget>

namespace halcyon {

// What the main area shows while no guest screen is up: a mist-to-white backdrop with two
// soft circles, the large logo, the product's name, slogan and introduction, three chips and
// the credit line at the bottom.
class WelcomeView final : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace halcyon
