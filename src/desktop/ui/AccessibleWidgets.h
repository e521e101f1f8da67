#pragma once

namespace halcyon {

// Gives the window's custom-drawn views the roles screen readers and UI automation expect
// (the logo is a graphic, a card a group named by its title, the status capsule static text,
// a stepper a spin box named by its label). Buttons drawn by the window are ordinary buttons
// to Qt already. Safe to call more than once.
void installAccessibleInterfaces();

} // namespace halcyon
