/*
 * Turns key codes into the guest's scancodes through two chained tables. A Qt key is first mapped
 * to a Linux key code and then takes the same path as a native code, so the scancodes themselves
 * are kept in one place. fromEvent chooses between the native and the Qt path, and
 * fromForeignKeyMap adds a check of Shift to the Qt path. The functions keep no state between
 * calls, and a key without a match comes out as 0.
 */
#include "desktop/display/KeyScancodes.h"

#include <array>
#include <utility>

#include <QKeyEvent>
#include <QString>

namespace halcyon::KeyScancodes {
namespace {

// The bit tells apart keys that share a code: 72 (keypad 8) gives 0x48, while 103 (Up) gives 0x100
// | 0x48 = 0x148.
constexpr std::uint32_t extended = 0x100;

// Linux key codes 1-88 are the set-1 scancodes themselves; the rest, from the kernel's
// atkbd translation.
constexpr auto beyondTheBasicBlock = std::to_array<std::pair<unsigned, std::uint32_t>>({
    {89, 0x73},             // KEY_RO
    {92, 0x79},             // KEY_HENKAN
    {93, 0x70},             // KEY_KATAKANAHIRAGANA
    {94, 0x7b},             // KEY_MUHENKAN
    {96, extended | 0x1c},  // KEY_KPENTER
    {97, extended | 0x1d},  // KEY_RIGHTCTRL
    {98, extended | 0x35},  // KEY_KPSLASH
    {99, extended | 0x37},  // KEY_SYSRQ (Print Screen)
    {100, extended | 0x38}, // KEY_RIGHTALT
    {102, extended | 0x47}, // KEY_HOME
    {103, extended | 0x48}, // KEY_UP
    {104, extended | 0x49}, // KEY_PAGEUP
    {105, extended | 0x4b}, // KEY_LEFT
    {106, extended | 0x4d}, // KEY_RIGHT
    {107, extended | 0x4f}, // KEY_END
    {108, extended | 0x50}, // KEY_DOWN
    {109, extended | 0x51}, // KEY_PAGEDOWN
    {110, extended | 0x52}, // KEY_INSERT
    {111, extended | 0x53}, // KEY_DELETE
    {113, extended | 0x20}, // KEY_MUTE
    {114, extended | 0x2e}, // KEY_VOLUMEDOWN
    {115, extended | 0x30}, // KEY_VOLUMEUP
    {116, extended | 0x5e}, // KEY_POWER
    {117, 0x59},            // KEY_KPEQUAL
    {121, 0x7e},            // KEY_KPCOMMA
    {124, 0x7d},            // KEY_YEN
    {125, extended | 0x5b}, // KEY_LEFTMETA
    {126, extended | 0x5c}, // KEY_RIGHTMETA
    {127, extended | 0x5d}, // KEY_COMPOSE (the menu key)
    {142, extended | 0x5f}, // KEY_SLEEP
    {143, extended | 0x63}, // KEY_WAKEUP
    {163, extended | 0x19}, // KEY_NEXTSONG
    {164, extended | 0x22}, // KEY_PLAYPAUSE
    {165, extended | 0x10}, // KEY_PREVIOUSSONG
    {166, extended | 0x24}, // KEY_STOPCD
    {183, 0x64},            // KEY_F13
    {184, 0x65},            // KEY_F14
    {185, 0x66},            // KEY_F15
    {186, 0x67},            // KEY_F16
    {187, 0x68},            // KEY_F17
    {188, 0x69},            // KEY_F18
    {189, 0x6a},            // KEY_F19
    {190, 0x6b},            // KEY_F20
    {191, 0x6c},            // KEY_F21
    {192, 0x6d},            // KEY_F22
    {193, 0x6e},            // KEY_F23
    {194, 0x76},            // KEY_F24
});

// Qt keys to Linux key codes, US layout.
constexpr auto qtKeys = std::to_array<std::pair<int, unsigned>>({
    {Qt::Key_Escape, 1},
    {Qt::Key_1, 2},
    {Qt::Key_Exclam, 2},
    {Qt::Key_2, 3},
    {Qt::Key_At, 3},
    {Qt::Key_3, 4},
    {Qt::Key_NumberSign, 4},
    {Qt::Key_4, 5},
    {Qt::Key_Dollar, 5},
    {Qt::Key_5, 6},
    {Qt::Key_Percent, 6},
    {Qt::Key_6, 7},
    {Qt::Key_AsciiCircum, 7},
    {Qt::Key_7, 8},
    {Qt::Key_Ampersand, 8},
    {Qt::Key_8, 9},
    {Qt::Key_Asterisk, 9},
    {Qt::Key_9, 10},
    {Qt::Key_ParenLeft, 10},
    {Qt::Key_0, 11},
    {Qt::Key_ParenRight, 11},
    {Qt::Key_Minus, 12},
    {Qt::Key_Underscore, 12},
    {Qt::Key_Equal, 13},
    {Qt::Key_Plus, 13},
    {Qt::Key_Backspace, 14},
    {Qt::Key_Tab, 15},
    {Qt::Key_Backtab, 15},
    {Qt::Key_Q, 16},
    {Qt::Key_W, 17},
    {Qt::Key_E, 18},
    {Qt::Key_R, 19},
    {Qt::Key_T, 20},
    {Qt::Key_Y, 21},
    {Qt::Key_U, 22},
    {Qt::Key_I, 23},
    {Qt::Key_O, 24},
    {Qt::Key_P, 25},
    {Qt::Key_BracketLeft, 26},
    {Qt::Key_BraceLeft, 26},
    {Qt::Key_BracketRight, 27},
    {Qt::Key_BraceRight, 27},
    {Qt::Key_Return, 28},
    {Qt::Key_Control, 29},
    {Qt::Key_A, 30},
    {Qt::Key_S, 31},
    {Qt::Key_D, 32},
    {Qt::Key_F, 33},
    {Qt::Key_G, 34},
    {Qt::Key_H, 35},
    {Qt::Key_J, 36},
    {Qt::Key_K, 37},
    {Qt::Key_L, 38},
    {Qt::Key_Semicolon, 39},
    {Qt::Key_Colon, 39},
    {Qt::Key_Apostrophe, 40},
    {Qt::Key_QuoteDbl, 40},
    {Qt::Key_QuoteLeft, 41},
    {Qt::Key_AsciiTilde, 41},
    {Qt::Key_Shift, 42},
    {Qt::Key_Backslash, 43},
    {Qt::Key_Bar, 43},
    {Qt::Key_Z, 44},
    {Qt::Key_X, 45},
    {Qt::Key_C, 46},
    {Qt::Key_V, 47},
    {Qt::Key_B, 48},
    {Qt::Key_N, 49},
    {Qt::Key_M, 50},
    {Qt::Key_Comma, 51},
    {Qt::Key_Less, 51},
    {Qt::Key_Period, 52},
    {Qt::Key_Greater, 52},
    {Qt::Key_Slash, 53},
    {Qt::Key_Question, 53},
    {Qt::Key_Alt, 56},
    {Qt::Key_Space, 57},
    {Qt::Key_CapsLock, 58},
    {Qt::Key_NumLock, 69},
    {Qt::Key_ScrollLock, 70},
    {Qt::Key_Enter, 96},
    {Qt::Key_Print, 99},
    {Qt::Key_AltGr, 100},
    {Qt::Key_Home, 102},
    {Qt::Key_Up, 103},
    {Qt::Key_PageUp, 104},
    {Qt::Key_Left, 105},
    {Qt::Key_Right, 106},
    {Qt::Key_End, 107},
    {Qt::Key_Down, 108},
    {Qt::Key_PageDown, 109},
    {Qt::Key_Insert, 110},
    {Qt::Key_Delete, 111},
    {Qt::Key_Meta, 125},
    {Qt::Key_Super_L, 125},
    {Qt::Key_Super_R, 126},
    {Qt::Key_Menu, 127},
    {Qt::Key_F11, 87},
});

} // namespace

// Codes past the direct range are searched for one by one in the table: 97 gives 0x11d, while 112
// has no entry and gives 0.
std::uint32_t fromLinuxKey(unsigned code)
{
    // 84 lies inside the range but is kept out, and as the table has no entry for it either, it
    // ends as 0. Code 30 comes back as 30, which is 0x1e.
    if (code >= 1 && code <= 88 && code != 84)
        return code;
    for (const auto& [linux, scancode] : beyondTheBasicBlock) {
        if (linux == code)
            return scancode;
    }
    return 0;
}

// Qt has one key for the left and right Shift and one for both Control keys, so these give the
// left ones, 42 and 29. Return and the keypad's Enter stay distinct: 28 gives 0x1c and 96 gives
// 0x11c.
std::uint32_t fromQtKey(int key)
{
    // F1-F10 are Linux keys 59-68; F12 is 88.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F10)
        return fromLinuxKey(static_cast<unsigned>(59 + key - Qt::Key_F1));
    // F11 is found in the table below as 87; F13 and later have no entry there and give 0.
    if (key == Qt::Key_F12)
        return fromLinuxKey(88);
    for (const auto& [qt, linux] : qtKeys) {
        if (qt == key)
            return fromLinuxKey(linux);
    }
    return 0;
}

std::uint32_t fromForeignKeyMap(int key, const QString& text, bool shiftHeld)
{
    const std::uint32_t scancode = fromQtKey(key);
    // Keys that type no single visible character, such as Return or the arrows, and Space do not
    // depend on Shift, so they skip the check below. An unknown key leaves here as 0.
    if (scancode == 0 || text.size() != 1 || !text.front().isPrint() || text.front() == u' ')
        return scancode;
    // The characters a US keyboard gives only with Shift.
    static const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
    const QChar character = text.front();
    // Qt::Key_A with the text "A" needs Shift: with it held the result is 0x1e, without it 0,
    // because the guest would type "a".
    const bool needsShift = (character >= u'A' && character <= u'Z') || shifted.contains(character);
    // The test above knows ASCII characters alone, so others are refused here: Qt::Key_E arriving
    // with the euro sign gives 0.
    const bool onTheKeyboard = character.unicode() < 0x80;
    return onTheKeyboard && needsShift == shiftHeld ? scancode : 0;
}

std::uint32_t fromEvent(const QKeyEvent& event)
{
    // X (and XKB on Wayland) key codes are the Linux key codes plus 8.
    const quint32 native = event.nativeScanCode();
    // A value of 8 would become 0, which names no key, and a smaller one would wrap around to a
    // huge unsigned number. Keycode 38 becomes 30, hence 0x1e.
    if (native > 8)
        return fromLinuxKey(native - 8);
    // Taken for lack of a usable native code; a native code that fromLinuxKey does not know stays
    // 0 and is not tried again as a Qt key.
    return fromQtKey(event.key());
}

} // namespace halcyon::KeyScancodes
