/*
 * Builds each view around a lambda that holds the machine by reference and looks its socket up
 * anew on every call.
 */
#include "desktop/display/GuestDisplayFactory.h"

#include "desktop/display/GuestDisplay.h"
#include "platform/vm/Machine.h"

namespace halcyon {

GuestDisplayFactory guestDisplayFactory()
{
    return [](platform::Machine& machine, QWidget* parent) -> QWidget* {
        return new GuestDisplay([&machine] { return machine.displaySocket(); }, parent);
    };
}

} // namespace halcyon
