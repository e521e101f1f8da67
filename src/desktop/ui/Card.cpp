/*
 * Builds a titled container whose single column holds the title label first and then whatever
 * callers append. The background is painted by the card itself, beneath its child widgets.
 */
#include "desktop/ui/Card.h"

#include "desktop/ui/Brand.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace halcyon {

Card::Card(const QString& title, QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(title, this))
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(10);
    column_->setAlignment(Qt::AlignTop);
    title_->setFont(Brand::font(Brand::TextStyle::caption, QFont::DemiBold));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, Brand::blue);
    // The disabled group gets the same blue, so the title keeps its colour when the card is
    // disabled.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Brand::blue);
    title_->setPalette(palette);
    column_->addWidget(title_);
    // Takes spare width, but Maximum makes the size hint the upper limit on height, so a card is
    // not stretched beyond its content.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setAccessibleName(title);
}

QString Card::title() const
{
    return title_->text();
}

void Card::addWidget(QWidget* widget)
{
    column_->addWidget(widget);
}

void Card::addLayout(QLayout* layout)
{
    column_->addLayout(layout);
}

void Card::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the whole 1 px outline inside the widget.
    const QPainterPath shape =
        Brand::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    painter.fillPath(shape, Qt::white);
    painter.strokePath(shape, QPen(Brand::line, 1));
}

} // namespace halcyon
