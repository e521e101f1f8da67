#pragma once

#include <functional>

class QWidget;

namespace halcyon {
namespace platform {
class Machine;
}

// Makes the view of a running VM's screen; the caller owns the widget (through its parent).
using GuestDisplayFactory = std::function<QWidget*(platform::Machine& machine, QWidget* parent)>;

// The real one: a GuestDisplay on the VM's display socket. It asks the machine for its socket
// until it has connected (a starting VM may have none yet): the view goes before the machine.
GuestDisplayFactory guestDisplayFactory();

} // namespace halcyon
