/*
 * Checks that a bundle's path and identifier are found from an executable's location and the
 * Info.plist of the enclosing bundle, with a development identifier as the fallback.
 */
#include "platform/BundleInfo.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

TEST(BundleInfoTest, ReadsTheIdentifierOfTheEnclosingBundle)
{
    TemporaryDirectory folder;
    const fs::path contents = folder / "Kelda Halcyon.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    writeText(contents / "Info.plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.kelda.halcyon</string>
<key>CFBundleVersion</key><string>7</string>
</dict></plist>
)");
    // The executable is never created, so the result rests on its path and the plist alone.
    const BundleInfo bundle = BundleInfo::forExecutable(contents / "MacOS" / "kelda-halcyon");
    EXPECT_EQ(bundle.bundlePath, folder / "Kelda Halcyon.app");
    EXPECT_EQ(bundle.identifierOrDevelopment(), "com.kelda.halcyon");

    const BundleInfo none = BundleInfo::forExecutable(folder / "build" / "kelda-halcyon");
    EXPECT_FALSE(none.bundlePath);
    EXPECT_EQ(none.identifierOrDevelopment(), "com.kelda.halcyon.dev");
    // The running test program is not inside a bundle, so it gets the fallback too.
    EXPECT_EQ(platform::currentBundle().identifierOrDevelopment(), "com.kelda.halcyon.dev");
}

} // namespace
} // namespace halcyon::test
