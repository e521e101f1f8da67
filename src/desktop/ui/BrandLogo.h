#pragma once

#include <QWidget>

namespace halcyon {

// The product's logo in a square of size × size: the logo image of the resources (mirrored
// when facesRight), or without it a blue gradient circle with a white running figure.
class BrandLogo final : public QWidget {
    Q_OBJECT

public:
    BrandLogo(int size, bool facesRight, QWidget* parent = nullptr);

    int logoSize() const { return size_; }
    bool facesRight() const { return facesRight_; }
    // Paints the logo into a square at origin; the widget's own drawing.
    static void paint(QPainter& painter, int size, bool facesRight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    bool facesRight_;
};

} // namespace halcyon
