/*
 * Works out one scale and one centred rectangle in the constructor; the two mappings then use them
 * in opposite directions, from view points to picture pixels and back.
 */
#include "desktop/display/PictureGeometry.h"

#include <algorithm>
#include <cmath>

namespace halcyon {

PictureGeometry::PictureGeometry(QSize picture, QSize area)
    : picture_(picture)
{
    if (picture.isEmpty() || area.isEmpty())
        return;
    // The smaller ratio fits both sides: 1920x1080 in 960x800 gives min(0.5, 0.74) = 0.5, so
    // 960x540 placed at (0, 130).
    scale_ = std::min(static_cast<double>(area.width()) / picture.width(),
                      static_cast<double>(area.height()) / picture.height());
    const QSizeF size(picture.width() * scale_, picture.height() * scale_);
    target_ = QRectF(
        QPointF((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size);
}

QPoint PictureGeometry::toPicture(QPointF areaPoint) const
{
    if (target_.isEmpty())
        return {};
    const auto along = [this](double offset, int extent) {
        // Points in the borders land on the nearest edge pixel; with a width of 1920 the last one
        // is 1919.
        return std::clamp(static_cast<int>(std::floor(offset / scale_)), 0, extent - 1);
    };
    return {along(areaPoint.x() - target_.x(), picture_.width()),
            along(areaPoint.y() - target_.y(), picture_.height())};
}

QRect PictureGeometry::toArea(const QRect& pictureRect) const
{
    if (target_.isEmpty())
        return {};
    const QRectF scaled(target_.x() + pictureRect.x() * scale_,
                        target_.y() + pictureRect.y() * scale_, pictureRect.width() * scale_,
                        pictureRect.height() * scale_);
    // Smooth scaling blends neighbouring pixels: one more pixel around keeps the edge right.
    return scaled.toAlignedRect().adjusted(-1, -1, 1, 1);
}

} // namespace halcyon
