#pragma once

#include <QCursor>

namespace halcyon {

// The guest's pointer shape as a cursor: 32-bit RGBA pixels, rows without padding. No
// pixels give the standard arrow.
QCursor guestCursor(const uchar* rgba, QSize size, QPoint hotSpot);

} // namespace halcyon
