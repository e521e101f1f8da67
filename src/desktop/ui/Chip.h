#pragma once

#include <QLabel>

namespace halcyon {

// A short blue text on a white outlined capsule (the welcome screen's chips).
class Chip final : public QLabel {
    Q_OBJECT

public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace halcyon
