/*
 * A widget of fixed square size that paints by passing its whole rectangle, its symbol and its
 * colour to Symbols::draw.
 */
#include "desktop/ui/SymbolView.h"

#include <QPainter>

namespace halcyon {

SymbolView::SymbolView(Symbol symbol, const QColor& colour, int side, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , colour_(colour)
{
    setFixedSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    Symbols::draw(painter, symbol_, rect(), colour_);
}

} // namespace halcyon
