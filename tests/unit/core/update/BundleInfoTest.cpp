/*
 * Checks how facts about an application bundle are read from Contents/Info.plist, starting either
 * from an executable's path or from the bundle folder. The tests build throwaway bundles in a
 * temporary directory, with plistWith wrapping the members under test. forExecutable returns an
 * object even for a path outside a bundle, while read returns an empty result when the property
 * list is missing or malformed.
 */
#include "core/update/BundleInfo.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

// members goes in unescaped, so a case can supply odd values, even a raw NUL; "" yields a valid
// but empty dictionary.
std::string plistWith(const std::string& members)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + members +
           "</dict></plist>\n";
}

TEST(BundleInfoTest, AnExecutableInsideABundleReadsItsInfoPlist)
{
    test::TemporaryDirectory folder;
    const fs::path bundle = folder / "岚桥澄明AI.app";
    fs::create_directories(bundle / "Contents/bin");
    test::writeText(bundle / "Contents/Info.plist",
                    plistWith("<key>CFBundleIdentifier</key><string>com.kelda.halcyon</string>"
                              "<key>CFBundleVersion</key><string>42</string>"
                              "<key>CFBundleShortVersionString</key><string>0.4.2</string>"));
    // The executable is never created here, so the bundle has to be found from the path alone.
    const BundleInfo info = BundleInfo::forExecutable(bundle / "Contents/bin/kelda-halcyon");
    EXPECT_EQ(info.bundlePath, bundle);
    EXPECT_EQ(info.identifier, "com.kelda.halcyon");
    EXPECT_EQ(info.version, "0.4.2");
    EXPECT_EQ(info.currentBuild(), 42);

    const BundleInfo buildTree = BundleInfo::forExecutable(folder / "build/src/kelda-halcyon");
    EXPECT_FALSE(buildTree.bundlePath);
    EXPECT_EQ(buildTree.currentBuild(), 0);
    EXPECT_EQ(buildTree.identifierOrDevelopment(), "com.kelda.halcyon.dev");
    EXPECT_FALSE(BundleInfo::read(folder / "missing.app"));
}

TEST(BundleInfoTest, ThePackageManagersMarkIsFoundFromTheExecutableAndTheFolder)
{
    test::TemporaryDirectory folder;
    const fs::path bundle = folder / "岚桥澄明AI.app";
    fs::create_directories(bundle / "Contents/bin");
    test::writeText(bundle / "Contents/Info.plist", plistWith(""));
    EXPECT_FALSE(BundleInfo::forExecutable(bundle / "Contents/bin/kelda-halcyon").packageManaged);
    EXPECT_FALSE(BundleInfo::read(bundle)->packageManaged);

    // An empty file is enough, since its presence alone is the mark. The lookups repeat on the
    // same folder, so an answer remembered from before would fail.
    test::writeText(bundle / "Contents/package-managed", "");
    EXPECT_TRUE(BundleInfo::forExecutable(bundle / "Contents/bin/kelda-halcyon").packageManaged);
    EXPECT_TRUE(BundleInfo::read(bundle)->packageManaged);
}

TEST(BundleInfoTest, TheCurrentBuildIsADecimalStringOrZero)
{
    // The whole string must be a decimal number that fits 64 bits: a sign is accepted, but "17a",
    // " 17" and the twenty-digit value give 0.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"<key>CFBundleVersion</key><string>17</string>", 17},
        {"<key>CFBundleVersion</key><string>+17</string>", 17},
        {"<key>CFBundleVersion</key><string>-3</string>", -3},
        {"<key>CFBundleVersion</key><string>17a</string>", 0},
        {"<key>CFBundleVersion</key><string> 17</string>", 0},
        {"<key>CFBundleVersion</key><string>1.2</string>", 0},
        {"<key>CFBundleVersion</key><string>99999999999999999999</string>", 0},
        {"<key>CFBundleVersion</key><string></string>", 0},
        {"<key>CFBundleVersion</key><integer>17</integer>", 0},
        // A NUL byte inside the string: the XML reader keeps it, the value names nothing.
        {std::string("<key>CFBundleVersion</key><string>1") + '\0' + "7</string>", 0},
        {"", 0},
    };
    test::TemporaryDirectory folder;
    for (const auto& [members, build] : cases) {
        fs::create_directories(folder / "a.app/Contents");
        test::writeText(folder / "a.app/Contents/Info.plist", plistWith(members));
        const auto info = BundleInfo::read(folder / "a.app");
        // An unusable build number must not make the bundle unreadable. The assertion also stops
        // the test before an empty result is dereferenced.
        ASSERT_TRUE(info) << members;
        EXPECT_EQ(info->currentBuild(), build) << members;
    }
    test::writeText(folder / "a.app/Contents/Info.plist", "not a property list");
    EXPECT_FALSE(BundleInfo::read(folder / "a.app"));
}

} // namespace
} // namespace halcyon
