/*
 * Checks that a window's size survives a save and restore through the preferences, and that an
 * unusable record changes nothing.
 */
#include "desktop/app/WindowGeometry.h"

#include "support/desktop/Fakes.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace halcyon {
namespace {

TEST(WindowGeometryTest, TheNextWindowTakesTheSizeTheLastOneHad)
{
    test::FakePreferences preferences;
    {
        QWidget window;
        window.resize(640, 420);
        WindowGeometry::save(window, preferences);
    }
    QWidget window;
    // Starting from a different size means that 640 by 420 can only have come from the record.
    window.resize(300, 200);
    WindowGeometry::restore(window, preferences);
    EXPECT_EQ(window.size(), QSize(640, 420));
}

TEST(WindowGeometryTest, ARecordThatCannotBeUsedLeavesTheWindowAsMade)
{
    for (const std::string stored : {"", "bm90IGEgcmVjb3Jk", "%%%"}) {
        // Fresh preferences and a fresh window keep one record's outcome from hiding another's.
        test::FakePreferences preferences;
        preferences.values[WindowGeometry::preferencesKey] = stored;
        QWidget window;
        window.resize(300, 200);
        WindowGeometry::restore(window, preferences);
        EXPECT_EQ(window.size(), QSize(300, 200)) << stored;
    }
}

} // namespace
} // namespace halcyon
