/*
 * Registers a factory with Qt's accessibility layer that picks a role for the custom-painted
 * widgets by matching their class names.
 */
#include "desktop/ui/AccessibleWidgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace halcyon {
namespace {

// Null means the factory has no interface to offer for this class name, so Qt goes on looking
// elsewhere.
QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("halcyon::BrandLogo"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (className == QLatin1String("halcyon::Card"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("halcyon::StatusCapsule"))
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    if (className == QLatin1String("halcyon::Stepper"))
        return new QAccessibleWidget(widget, QAccessible::SpinBox);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    // A function-local static runs its initialiser once, so later calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    std::ignore = installed;
}

} // namespace halcyon
