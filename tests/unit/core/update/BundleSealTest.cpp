#include "core/update/BundleSeal.h"

#include "FeedSigning.h"
#include "TestBundle.h"
#include "support/TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

class BundleSealTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    fs::path bundle = folder / "岚桥澄明AI.app";
    test::FeedSigner signer;

    // The seal check's message, or "" when the bundle passes.
    std::string problem(const std::string& key)
    {
        try {
            BundleSeal::verify(bundle, key);
        } catch (const BundleSeal::SealError& error) {
            return error.message();
        }
        return "";
    }
    std::string problem() { return problem(signer.publicKey); }
};

TEST_F(BundleSealTest, ListsEveryEntrySortedWithTypeModeSizeDigestAndLinkTarget)
{
    test::makeBundle(bundle, 7);
    const auto entries = BundleSeal::inventory(bundle);
    std::vector<std::string> paths;
    for (const auto& entry : entries)
        paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Contents", "Contents/Info.plist", "Contents/MacOS",
                                               "Contents/Resources", "Contents/Resources/logo.png",
                                               "Contents/bin", "Contents/bin/kelda-halcyon"}));
    const auto& executable = entries.back();
    EXPECT_EQ(executable.type, BundleSeal::Entry::Type::file);
    EXPECT_EQ(executable.mode, 0755u);
    EXPECT_EQ(executable.size, fs::file_size(bundle / "Contents/bin/kelda-halcyon"));
    EXPECT_EQ(executable.sha256.size(), 64u);
    EXPECT_EQ(entries[2].type, BundleSeal::Entry::Type::link);
    EXPECT_EQ(entries[2].target, "bin");
    EXPECT_EQ(BundleSeal::entriesOf(BundleSeal::payload(entries)), entries);
}

TEST_F(BundleSealTest, AnUntouchedSealedBundlePassesAndResealingReplacesTheSeal)
{
    test::makeSealedBundle(bundle, 7, signer.keys.privateKey);
    EXPECT_EQ(problem(), "");
    test::writeBundleFile(bundle / "Contents/Resources/new.txt", "added before sealing again");
    BundleSeal::write(bundle, signer.keys.privateKey);
    EXPECT_EQ(problem(), "");
}

TEST_F(BundleSealTest, AnyChangeAfterSealingFails)
{
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes = {
        {"条目已改变：Contents/bin/kelda-halcyon",
         [](const fs::path& b) {
             test::writeBundleFile(b / "Contents/bin/kelda-halcyon", "#!/bin/sh\necho evil 7\n",
                                   fs::perms(0755));
         }},
        {"条目已改变：Contents/Resources/logo.png",
         [](const fs::path& b) {
             fs::permissions(b / "Contents/Resources/logo.png", fs::perms(0666));
         }},
        {"多出条目：Contents/bin/extra",
         [](const fs::path& b) { test::writeBundleFile(b / "Contents/bin/extra", ""); }},
        {"缺少条目：Contents/Resources/logo.png",
         [](const fs::path& b) { fs::remove(b / "Contents/Resources/logo.png"); }},
        {"条目已改变：Contents/MacOS",
         [](const fs::path& b) {
             fs::remove(b / "Contents/MacOS");
             fs::create_directory_symlink("Resources", b / "Contents/MacOS");
         }},
        {"链接指向应用包之外：Contents/bin/out",
         [](const fs::path& b) { fs::create_symlink("../../../x", b / "Contents/bin/out"); }},
        {"链接指向应用包之外：Contents/bin/etc",
         [](const fs::path& b) { fs::create_symlink("/etc", b / "Contents/bin/etc"); }},
        {"应用包没有封印。", [](const fs::path& b) { fs::remove(b / "Contents/seal"); }},
        {"封印签名无效。",
         [](const fs::path& b) {
             test::writeBundleFile(b / "Contents/seal", R"({"payload":"e30","sig":"AAAA"})");
         }},
    };
    for (const auto& [message, change] : changes) {
        fs::remove_all(bundle);
        test::makeSealedBundle(bundle, 7, signer.keys.privateKey);
        change(bundle);
        EXPECT_EQ(problem(), message);
    }
}

TEST_F(BundleSealTest, ASealFromAnotherKeyFails)
{
    test::makeSealedBundle(bundle, 7, signer.keys.privateKey);
    EXPECT_EQ(problem(test::FeedSigner().publicKey), "封印签名无效。");
}

TEST_F(BundleSealTest, RefusesToSealLinksLeavingTheBundleAndSpecialFiles)
{
    test::makeBundle(bundle, 7);
    fs::create_symlink("../../elsewhere", bundle / "Contents/escape");
    EXPECT_THROW(BundleSeal::write(bundle, signer.keys.privateKey), BundleSeal::SealError);
    fs::remove(bundle / "Contents/escape");
    ASSERT_EQ(::mkfifo((bundle / "Contents/pipe").c_str(), 0600), 0);
    EXPECT_THROW(BundleSeal::write(bundle, signer.keys.privateKey), BundleSeal::SealError);
    EXPECT_FALSE(fs::exists(bundle / "Contents/seal"));
}

} // namespace
} // namespace halcyon
