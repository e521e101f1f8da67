#pragma once

#include <QWidget>

class QLabel;

namespace halcyon {

// What the main area shows while no guest screen is up: a mist-to-white backdrop with two
// soft circles, the large logo, the product's name, slogan and introduction, three chips and
// the credit line at the bottom.
class WelcomeView final : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeView(QWidget* parent = nullptr);

    // The centred column from the logo to the chips.
    QWidget* group() const { return group_; }
    QLabel* credit() const { return credit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* group_ = nullptr;
    QLabel* credit_ = nullptr;
};

} // namespace halcyon
