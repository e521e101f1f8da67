#pragma once

namespace halcyon {

// Which key map a Wayland compositor gives the application's keyboard now. A desktop's own
// keyboard comes with a map whose key codes are evdev's, the places of keys on a keyboard
// (whatever the layout); a program that types on its own keyboard (an on-screen or
// remote-desktop keyboard, wtype) sends a map of its own, whose key codes are only numbers it
// chose. The guest's keyboard takes places, so such keys have to be read by what they give.
// Reads the maps on a queue of its own, beside the seat Qt uses.
class WaylandKeymap {
public:
    // None off Wayland (X11 key codes are always places).
    static WaylandKeymap* forApplication();

    // Whether the key codes of the last map the compositor sent are places; true before any.
    // Takes in what the compositor has sent so far: ask it for each key.
    bool keyCodesArePlaces() const;

    // The keyboard of its own and what it was told, read on the application's connection.
    struct Listener;

private:
    explicit WaylandKeymap(Listener& listener)
        : listener_(listener)
    {}
    Listener& listener_;
};

// Whether a key map in XKB's text form numbers its keys as evdev does.
bool keyMapNamesPlaces(const char* text);

} // namespace halcyon
