#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace halcyon {

// Where the guest's picture sits in the view when it is scaled to fit: as large as the view
// allows, its aspect kept, centred. Both sizes in device pixels.
class PictureGeometry {
public:
    PictureGeometry() = default;
    PictureGeometry(QSize picture, QSize area);

    // The part of the area the picture covers (empty without a picture).
    QRectF target() const { return target_; }
    // The picture's pixel under a point of the area, held inside the picture.
    QPoint toPicture(QPointF areaPoint) const;
    // The part of the area that shows a rectangle of the picture, rounded outwards.
    QRect toArea(const QRect& pictureRect) const;

private:
    QSize picture_;
    QRectF target_;
    double scale_ = 1.0;
};

} // namespace halcyon
