#pragma once

#include <cstdint>

class QKeyEvent;
class QString;

namespace halcyon {

// PC keyboard scancodes (set 1) as the guest's keyboard takes them: E0-prefixed keys are
// written 0x100 | code. 0 stands for a key the guest's keyboard has no code for.
namespace KeyScancodes {

// The scancode of a Linux input key code (evdev: the X keycode less 8). Layout-independent:
// it names the key's place on the keyboard, not the character it gives.
std::uint32_t fromLinuxKey(unsigned code);

// The scancode of a Qt key on a US layout, for events that carry no key code (synthetic
// events, platforms without X key codes). Shifted symbols give their unshifted key.
std::uint32_t fromQtKey(int key);

// The scancode of a key event: its native key code where it has one, else its Qt key.
std::uint32_t fromEvent(const QKeyEvent& event);

// The scancode of a key typed with a key map of its own (an on-screen keyboard, wtype), whose
// key codes name no place: the key on the guest's US layout that gives the same, provided the
// guest's Shift is as that character needs it. 0 when there is no such key: sending another
// would type something else.
std::uint32_t fromForeignKeyMap(int key, const QString& text, bool shiftHeld);

} // namespace KeyScancodes
} // namespace halcyon
