/*
 * Walks the layouts under a widget depth first and gathers the widgets that accept Tab focus,
 * leaving out root itself. The two collect overloads call each other, one for layouts and one for
 * widgets, until no nested layout is left. Setting the order then links each stop to the one
 * before it.
 */
#include "desktop/ui/FocusChain.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

namespace halcyon {
namespace {

void collect(QWidget* widget, QList<QWidget*>& stops);

void collect(const QLayout* layout, QList<QWidget*>& stops)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            collect(widget, stops);
        else if (const QLayout* inner = item->layout())
            collect(inner, stops);
    }
}

void collect(QWidget* widget, QList<QWidget*>& stops)
{
    if ((widget->focusPolicy() & Qt::TabFocus) != 0)
        stops.append(widget);
    // A scroll area holds its content through widget(), not through a layout of its own.
    if (const auto* scroll = qobject_cast<const QScrollArea*>(widget)) {
        if (scroll->widget() != nullptr)
            collect(scroll->widget(), stops);
        return;
    }
    if (const QLayout* layout = widget->layout())
        collect(layout, stops);
}

} // namespace

QList<QWidget*> tabStopsInLayoutOrder(QWidget* root)
{
    QList<QWidget*> stops;
    if (const QLayout* layout = root->layout())
        collect(layout, stops);
    return stops;
}

void orderFocusChain(QWidget* root)
{
    const QList<QWidget*> stops = tabStopsInLayoutOrder(root);
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

} // namespace halcyon
