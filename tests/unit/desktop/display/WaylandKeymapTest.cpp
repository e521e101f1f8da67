#include "desktop/display/WaylandKeymap.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

// A desktop's keyboard: evdev's key codes under XKB's names, whatever the layout.
constexpr const char* desktopKeyMap = R"map(xkb_keymap {
xkb_keycodes "evdev" {
  minimum = 8; maximum = 255;
  <ESC> = 9; <AE01> = 10; <AD01> = 24; <LCTL> = 37; <AC01> = 38; <LFSH> = 50; <AB01> = 52;
  <SPCE> = 65;
};
xkb_types "t" { };
xkb_compatibility "c" { };
xkb_symbols "s" {
  key <ESC> { [ Escape ] }; key <AE01> { [ 1 ] }; key <AD01> { [ a ] };
  key <LCTL> { [ Control_L ] }; key <AC01> { [ q ] }; key <LFSH> { [ Shift_L ] };
  key <AB01> { [ w ] }; key <SPCE> { [ space ] };
};
};)map";

// What a program that types on its own keyboard sends (wtype numbers the keys it needs).
constexpr const char* programKeyMap = R"map(xkb_keymap {
xkb_keycodes "(unnamed)" { minimum = 8; maximum = 11; <K1> = 9; <K2> = 10; };
xkb_types "(unnamed)" { };
xkb_compatibility "(unnamed)" { };
xkb_symbols "(unnamed)" { key <K1> { [ f ] }; key <K2> { [ Control_L ] }; };
};)map";

TEST(WaylandKeymapTest, TellsADesktopsKeyMapFromAProgramsOwn)
{
    EXPECT_TRUE(keyMapNamesPlaces(desktopKeyMap));
    EXPECT_FALSE(keyMapNamesPlaces(programKeyMap));
    // A map that cannot be read: its key codes are taken as they come.
    EXPECT_TRUE(keyMapNamesPlaces("not a key map"));
}

} // namespace
} // namespace halcyon
