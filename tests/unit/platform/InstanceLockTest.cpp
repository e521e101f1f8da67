#include "platform/InstanceLock.h"

#include "platform/BundleInfo.h"
#include "platform/UserPaths.h"
#include "support/TemporaryDirectory.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using platform::BundleInfo;
using platform::InstanceLock;

TEST(InstanceLockTest, IsSharedInOneProcessAndRefusedToAnother)
{
    auto lock = InstanceLock::acquire("com.example.lock-test");
    ASSERT_TRUE(lock);
    EXPECT_EQ(InstanceLock::acquire("com.example.lock-test"), lock);
    EXPECT_TRUE(fs::exists(platform::runtimeDirectory() / "com.example.lock-test.lock"));

    // flock(1) is another process taking the same lock.
    const auto otherProcessGets = [] {
        const std::string command =
            "flock -n '" + (platform::runtimeDirectory() / "com.example.lock-test.lock").string() +
            "' true";
        return std::system(command.c_str()) == 0; // NOLINT(cert-env33-c): a fixed test command
    };
    EXPECT_FALSE(otherProcessGets());
    lock.reset();
    EXPECT_TRUE(otherProcessGets());
}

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
    const BundleInfo bundle = BundleInfo::forExecutable(contents / "MacOS" / "kelda-halcyon");
    EXPECT_EQ(bundle.bundlePath, folder / "Kelda Halcyon.app");
    EXPECT_EQ(bundle.identifierOrDevelopment(), "com.kelda.halcyon");

    const BundleInfo none = BundleInfo::forExecutable(folder / "build" / "kelda-halcyon");
    EXPECT_FALSE(none.bundlePath);
    EXPECT_EQ(none.identifierOrDevelopment(), "com.kelda.halcyon.dev");
    EXPECT_EQ(BundleInfo::current().identifierOrDevelopment(), "com.kelda.halcyon.dev");
}

} // namespace
} // namespace halcyon::test
