#include "desktop/display/GuestCursor.h"

#include <QImage>
#include <QPixmap>

namespace halcyon {

QCursor guestCursor(const uchar* rgba, QSize size, QPoint hotSpot)
{
    if (rgba == nullptr || size.isEmpty())
        return QCursor(Qt::ArrowCursor);
    // Copied: the channel keeps the pixels only for the length of the call.
    const QImage image =
        QImage(rgba, size.width(), size.height(), size.width() * 4, QImage::Format_RGBA8888).copy();
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}

} // namespace halcyon
