#pragma once

#include <QList>

class QWidget;

namespace halcyon {

// The widgets under root that Tab stops at, in the order their layouts place them: top to bottom
// in a column, left to right in a row, a scroll area's contents where the area stands.
QList<QWidget*> tabStopsInLayoutOrder(QWidget* root);

// Makes Tab visit the tab stops under root in layout order, whatever order they were made in.
void orderFocusChain(QWidget* root);

} // namespace halcyon
