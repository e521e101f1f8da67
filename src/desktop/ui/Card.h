#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace halcyon {

// A white rounded card with a thin outline: its title, then its content stacked 10 px apart.
// Disabling the card disables every control in it.
class Card : public QWidget {
    Q_OBJECT

public:
    explicit Card(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    // Appends a view to the card's column.
    void addWidget(QWidget* widget);
    void addLayout(QLayout* layout);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QVBoxLayout* column_;
};

} // namespace halcyon
