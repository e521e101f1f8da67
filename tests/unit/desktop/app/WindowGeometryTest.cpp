/*
 * These tests check that a window's size and maximized state survive from one run to the next
 * through a string in the preferences. Saving turns a window into a record and its text; restoring
 * parses that text, fits the record to the screen at hand and applies it. The fitting is tested
 * apart from real windows, with rectangles as input, because a test cannot change the screen it
 * runs on. Text that gives no usable record must leave the window untouched.
 */
#include "desktop/app/WindowGeometry.h"

#include "support/desktop/Fakes.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace halcyon {
namespace {

using WindowGeometry::Record;

TEST(WindowGeometryTest, TheNextWindowTakesTheSizeTheLastOneHad)
{
    test::FakePreferences preferences;
    {
        QWidget window;
        window.resize(640, 420);
        WindowGeometry::save(window, preferences);
    }
    QWidget window;
    // The size differs from the saved one, so a restore that did nothing would fail the check.
    window.resize(300, 200);
    WindowGeometry::restore(window, preferences);
    EXPECT_EQ(window.size(), QSize(640, 420));
}

TEST(WindowGeometryTest, ARecordThatCannotBeUsedLeavesTheWindowAsMade)
{
    // The last one is Qt's own record, which the window kept before: it could hold a maximized
    // state from another screen.
    std::string qtRecord;
    {
        QWidget maximized;
        maximized.showMaximized();
        qtRecord = maximized.saveGeometry().toBase64().toStdString();
    }
    // The record with version 2 is well-formed JSON, but its zero width and height make it
    // unusable. Each text gets fresh preferences and a new window, so one case cannot affect the
    // next.
    for (const std::string& stored : std::initializer_list<std::string>{
             "", "bm90IGEgcmVjb3Jk", "%%%", R"({"version":2,"width":0,"height":0})", qtRecord}) {
        test::FakePreferences preferences;
        preferences.values[WindowGeometry::preferencesKey] = stored;
        QWidget window;
        window.resize(300, 200);
        WindowGeometry::restore(window, preferences);
        EXPECT_EQ(window.size(), QSize(300, 200)) << stored;
        EXPECT_FALSE(window.isMaximized()) << stored;
    }
}

TEST(WindowGeometryTest, ARecordFromAnotherScreenIsFittedNeverReplayed)
{
    const QRect laptop(0, 0, 1366, 736);
    struct Case {
        const char* what;
        Record saved;
        QRect available;
        Record expected;
    };
    // A position is pulled back just far enough for the window to fit. The window saved at x 1700
    // and y 900 with size 800x500 lands on the laptop at 1366 - 800 = 566 and 736 - 500 = 236.
    // Size is cut first: a height of 800 becomes 736, which leaves 0 as the one possible y.
    const Case cases[] = {
        {"a window that fits stays as it was",
         {QRect(100, 50, 1000, 600), false, {1366, 736}},
         laptop,
         {QRect(100, 50, 1000, 600), false, {1366, 736}}},
        {"maximized on the same screen stays maximized",
         {QRect(100, 50, 1000, 600), true, {1366, 736}},
         laptop,
         {QRect(100, 50, 1000, 600), true, {1366, 736}}},
        {"maximized on a large screen opens normal on a small one",
         {QRect(200, 100, 1200, 800), true, {1920, 1050}},
         laptop,
         {QRect(166, 0, 1200, 736), false, {1366, 736}}},
        {"too large for the screen: cut to its free area",
         {QRect(0, 0, 1800, 1000), false, {1920, 1050}},
         QRect(0, 32, 1280, 688),
         {QRect(0, 32, 1280, 688), false, {1280, 688}}},
        {"placed off the screen: moved onto it",
         {QRect(1700, 900, 800, 500), false, {1920, 1050}},
         laptop,
         {QRect(566, 236, 800, 500), false, {1366, 736}}},
        {"a screen that is not known: no maximized state",
         {QRect(0, 0, 800, 500), true, {1366, 736}},
         QRect(),
         {QRect(0, 0, 800, 500), false, {1366, 736}}},
    };
    // The window's inside goes within its frame, and the screen is still known by its free area.
    EXPECT_EQ(WindowGeometry::fitted({QRect(0, 0, 1366, 736), true, {1366, 736}},
                                     QRect(4, 40, 1358, 692), {1366, 736}),
              (Record{QRect(4, 40, 1358, 692), true, {1366, 736}}));
    for (const Case& c : cases) {
        // The screen is identified by its free area's size, here taken from the same rectangle. An
        // empty rectangle names no screen, so the expected record keeps the saved screen size and
        // drops just the maximized state.
        EXPECT_EQ(WindowGeometry::fitted(c.saved, c.available, c.available.size()), c.expected)
            << c.what;
        // What is saved is read back as it was.
        EXPECT_EQ(WindowGeometry::parse(WindowGeometry::format(c.saved)), c.saved) << c.what;
    }
}

TEST(WindowGeometryTest, AMaximizedWindowKeepsItsNormalSizeForTheNextStart)
{
    test::FakePreferences preferences;
    {
        QWidget window;
        window.resize(500, 300);
        // The normal size has to be set before maximizing; the record must then hold 500x300 and
        // not the size of the maximized window.
        window.showMaximized();
        WindowGeometry::save(window, preferences);
    }
    const auto record = WindowGeometry::parse(preferences.values[WindowGeometry::preferencesKey]);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->maximized);
    EXPECT_EQ(record->normal.size(), QSize(500, 300));
    // The offscreen platform's one screen: the same, so the next window opens maximized.
    QWidget window;
    WindowGeometry::restore(window, preferences);
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
}

} // namespace
} // namespace halcyon
