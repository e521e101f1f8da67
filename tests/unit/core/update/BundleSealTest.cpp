/*
 * Seals small bundles with a fresh Ed25519 key and checks what the seal accepts and refuses. The
 * usual path is to build and seal a bundle, alter it, then compare the text of the resulting
 * SealError, which the fixture's problem() turns into a string. Other tests expect write itself to
 * refuse a bundle, or call verify directly.
 */
#include "core/update/BundleSeal.h"

#include "FeedSigning.h"
#include "TestBundle.h"
#include "core/common/CancellationError.h"
#include "support/TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

class BundleSealTest : public ::testing::Test {
protected:
    // Declared before bundle because members initialise in declaration order and bundle's path is
    // built from folder.
    test::TemporaryDirectory folder;
    fs::path bundle = folder / "岚桥澄明AI.app";
    test::FeedSigner signer;

    // The seal check's message, or "" when the bundle passes.
    std::string problem(const std::string& key)
    {
        try {
            // Only SealError becomes text; another exception, such as a cancellation, escapes and
            // fails the test.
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
    paths.reserve(entries.size());
    for (const auto& entry : entries)
        paths.push_back(entry.path);
    // Order is by byte value, so "MacOS" and "Resources" come before "bin". MacOS is listed as a
    // link and not followed, or the script would appear twice.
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
    // The payload must carry every field, since parsing it back has to give equal entries.
    EXPECT_EQ(BundleSeal::entriesOf(BundleSeal::payload(entries)), entries);
}

TEST_F(BundleSealTest, AnUntouchedSealedBundlePassesAndResealingReplacesTheSeal)
{
    test::makeSealedBundle(bundle, 7, signer.keys.privateKey);
    EXPECT_EQ(problem(), "");
    // Without the second write, this file would be reported as an extra entry.
    test::writeBundleFile(bundle / "Contents/Resources/new.txt", "added before sealing again");
    BundleSeal::write(bundle, signer.keys.privateKey);
    EXPECT_EQ(problem(), "");
}

TEST_F(BundleSealTest, AnyChangeAfterSealingFails)
{
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes = {
        {"条目已改变：Contents/bin/kelda-halcyon",
         [](const fs::path& b) {
             // The mode stays 0755, so only the content gives the change away.
             test::writeBundleFile(b / "Contents/bin/kelda-halcyon", "#!/bin/sh\necho evil 7\n",
                                   fs::perms(0755));
         }},
        {"条目已改变：Contents/Resources/logo.png",
         [](const fs::path& b) {
             // The bytes stay the same; only the mode goes from 0644 to 0666.
             fs::permissions(b / "Contents/Resources/logo.png", fs::perms(0666));
         }},
        {"多出条目：Contents/bin/extra",
         [](const fs::path& b) { test::writeBundleFile(b / "Contents/bin/extra", ""); }},
        {"缺少条目：Contents/Resources/logo.png",
         [](const fs::path& b) { fs::remove(b / "Contents/Resources/logo.png"); }},
        {"条目已改变：Contents/MacOS",
         [](const fs::path& b) {
             fs::remove(b / "Contents/MacOS");
             // Still a link that stays inside the bundle; only its target differs, "Resources"
             // instead of "bin".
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
        // Each case needs a new bundle: earlier changes would add their own errors, and makeBundle
        // cannot create the MacOS link twice.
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
    // From Contents, the first ".." reaches the bundle and the second its parent folder. The
    // target need not exist for the link to be refused.
    fs::create_symlink("../../elsewhere", bundle / "Contents/escape");
    EXPECT_THROW(BundleSeal::write(bundle, signer.keys.privateKey), BundleSeal::SealError);
    // Removed so that the pipe is the only reason left for the second refusal.
    fs::remove(bundle / "Contents/escape");
    ASSERT_EQ(::mkfifo((bundle / "Contents/pipe").c_str(), 0600), 0);
    EXPECT_THROW(BundleSeal::write(bundle, signer.keys.privateKey), BundleSeal::SealError);
    // Neither refused write may leave a seal behind.
    EXPECT_FALSE(fs::exists(bundle / "Contents/seal"));
}

// Each link on its own looks harmless; resolved as the system resolves them, the chain leads out.
TEST_F(BundleSealTest, RefusesAChainOfLinksThatLeadsOutAndABundleThatIsALink)
{
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
        {"up then out",
         [](const fs::path& b) {
             fs::create_directory_symlink("..", b / "Contents/up");
             // "up" resolves to the bundle root, so "up/.." is the folder around it. Cancelling
             // the two as text would give Contents and miss the escape.
             fs::create_symlink("up/..", b / "Contents/out");
         }},
        {"through a folder link",
         [](const fs::path& b) {
             fs::create_directory_symlink("../..", b / "Contents/bin/top");
             // "bin/top" is the bundle root, so the target is x beside the bundle, though as text
             // it reads as Contents/bin/x.
             fs::create_symlink("bin/top/../x", b / "Contents/far");
         }},
        {"link to a link out",
         [](const fs::path& b) {
             fs::create_directory_symlink(".", b / "Contents/here");
             // "here/here" is still Contents, so three steps up end two levels above the bundle;
             // as text the path stops at the bundle root.
             fs::create_symlink("here/here/../../..", b / "Contents/deep");
         }},
    };
    for (const auto& [name, addLinks] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(bundle);
        test::makeBundle(bundle, 7);
        addLinks(bundle);
        EXPECT_THROW(BundleSeal::write(bundle, signer.keys.privateKey), BundleSeal::SealError);
    }

    // Links that stay inside, through other links, are sealed as they are.
    fs::remove_all(bundle);
    test::makeBundle(bundle, 7);
    fs::create_directory_symlink("..", bundle / "Contents/bin/up");
    // "bin/up" is Contents, so this reaches the real logo.png. Refusing every ".." would wrongly
    // reject it.
    fs::create_symlink("bin/up/Resources/logo.png", bundle / "Contents/logo");
    EXPECT_NO_THROW(BundleSeal::write(bundle, signer.keys.privateKey));
    EXPECT_EQ(problem(), "");

    const fs::path link = folder / "link.app";
    // The bundle behind the link has just passed, so the link itself must cause the refusal.
    fs::create_directory_symlink(bundle, link);
    try {
        BundleSeal::verify(link, signer.publicKey);
        ADD_FAILURE() << "a link to a bundle passed";
    } catch (const BundleSeal::SealError& error) {
        EXPECT_EQ(error.message(), "应用包不是文件夹：link.app");
    }
}

TEST_F(BundleSealTest, RefusesAFileWithASecondName)
{
    test::makeSealedBundle(bundle, 7, signer.keys.privateKey);
    // Content and mode are unchanged, so comparing entries would find nothing. The second name
    // matters because writing through it changes the sealed file from outside.
    fs::create_hard_link(bundle / "Contents/Resources/logo.png", folder / "outside");
    EXPECT_EQ(problem(), "应用包含有硬链接：Contents/Resources/logo.png");
}

TEST_F(BundleSealTest, AStopRequestEndsTheCheck)
{
    test::makeSealedBundle(bundle, 7, signer.keys.privateKey);
    std::stop_source stop;
    // Stopping before the call makes the result independent of timing; the bundle is intact, so
    // verify would otherwise pass.
    stop.request_stop();
    EXPECT_THROW(BundleSeal::verify(bundle, signer.publicKey, stop.get_token()), CancellationError);
}

} // namespace
} // namespace halcyon
