#pragma once

#include <functional>

class QWidget;

namespace halcyon {
namespace platform {
class Machine;
}

// Makes the view of a running VM's screen; the caller owns the widget (through its parent).
using GuestDisplayFactory = std::function<QWidget*(platform::Machine& machine, QWidget* parent)>;

// The real one: a GuestDisplay on the VM's display socket.
GuestDisplayFactory guestDisplayFactory();

} // namespace halcyon
