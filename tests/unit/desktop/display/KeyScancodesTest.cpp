#include "desktop/display/KeyScancodes.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace halcyon::test {
namespace {

struct LinuxKey {
    const char* name;
    unsigned code;
    std::uint32_t scancode;
};

TEST(KeyScancodesTest, LinuxKeysGiveTheirSetOneScancodeWithExtendedKeysPrefixed)
{
    // Extended keys have 0x100 added to the low byte: left Ctrl is 0x1d and right Ctrl 0x11d.
    const LinuxKey cases[] = {
        {"Escape", 1, 0x01},
        {"A", 30, 0x1e},
        {"left Ctrl", 29, 0x1d},
        {"left Alt", 56, 0x38},
        {"F10", 68, 0x44},
        {"keypad .", 83, 0x53},
        {"102nd key", 86, 0x56},
        {"F12", 88, 0x58},
        {"keypad Enter", 96, 0x11c},
        {"right Ctrl", 97, 0x11d},
        {"right Alt", 100, 0x138},
        {"Up", 103, 0x148},
        {"Delete", 111, 0x153},
        {"left Super", 125, 0x15b},
        {"right Super", 126, 0x15c},
        {"Menu", 127, 0x15d},
        {"F24", 194, 0x76},
        // No code on a PC keyboard: nothing is sent.
        {"none", 0, 0},
        {"gap", 84, 0},
        {"Pause", 119, 0},
        {"out of range", 600, 0},
    };
    for (const auto& key : cases)
        EXPECT_EQ(KeyScancodes::fromLinuxKey(key.code), key.scancode) << key.name;
}

TEST(KeyScancodesTest, QtKeysGiveTheKeyOfAUsLayoutShiftedSymbolsIncluded)
{
    // Qt names the symbol, so two Qt keys can share one physical key: 1 and the exclamation mark
    // both give 0x02.
    const std::pair<int, std::uint32_t> cases[] = {
        {Qt::Key_A, 0x1e},        {Qt::Key_1, 0x02},      {Qt::Key_Exclam, 0x02},
        {Qt::Key_Question, 0x35}, {Qt::Key_Return, 0x1c}, {Qt::Key_Enter, 0x11c},
        {Qt::Key_F1, 0x3b},       {Qt::Key_F10, 0x44},    {Qt::Key_F12, 0x58},
        {Qt::Key_Left, 0x14b},    {Qt::Key_Meta, 0x15b},  {Qt::Key_Tab, 0x0f},
        {Qt::Key_Shift, 0x2a},    {Qt::Key_unknown, 0},   {Qt::Key_Launch0, 0},
    };
    for (const auto& [key, scancode] : cases)
        EXPECT_EQ(KeyScancodes::fromQtKey(key), scancode) << key;
}

TEST(KeyScancodesTest, AnEventUsesItsXKeyCodeOverItsQtKey)
{
    // X key code 38 is Linux key 30, the A key, whatever the layout calls it (here: Q).
    const QKeyEvent withCode(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, 38, 0, 0);
    // X codes lie 8 above the Linux ones: 38 - 8 = 30, which is A at 0x1e.
    EXPECT_EQ(KeyScancodes::fromEvent(withCode), 0x1eU);
    const QKeyEvent withoutCode(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier);
    // An event built without native codes reports 0 for them, so the Qt key decides and Q gives
    // 0x10.
    EXPECT_EQ(KeyScancodes::fromEvent(withoutCode), 0x10U);
}

TEST(KeyScancodesTest, AKeyOfAForeignKeyMapIsSentAsWhatItGivesOrNotAtAll)
{
    struct Case {
        const char* what;
        int key;
        const char16_t* text;
        bool shiftHeld;
        std::uint32_t scancode;
    };
    const Case cases[] = {
        {"a letter", Qt::Key_A, u"a", false, 0x1e},
        {"a capital with the guest's Shift held", Qt::Key_A, u"A", true, 0x1e},
        {"a capital without it would type a small letter", Qt::Key_A, u"A", false, 0},
        {"a small letter with Shift held would type a capital", Qt::Key_A, u"a", true, 0},
        {"a shifted symbol", Qt::Key_Exclam, u"!", true, 0x02},
        {"a shifted symbol without Shift would type a digit", Qt::Key_Exclam, u"!", false, 0},
        {"a character the guest's keyboard has not", Qt::Key_A, u"\u00e4", false, 0},
        {"Ctrl+F gives a control character", Qt::Key_F, u"\u0006", false, 0x21},
        {"a modifier", Qt::Key_Control, u"", false, 0x1d},
        {"a function key", Qt::Key_F11, u"", false, 0x57},
        {"space", Qt::Key_Space, u" ", true, 0x39},
        {"a key with no place", Qt::Key_Launch0, u"", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyScancodes::fromForeignKeyMap(c.key, QString::fromUtf16(c.text), c.shiftHeld),
                  c.scancode)
            << c.what;
}

} // namespace
} // namespace halcyon::test
