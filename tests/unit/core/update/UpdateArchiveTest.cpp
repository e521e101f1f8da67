/*
 * Packs a sealed bundle and unpacks it again, then gives the unpacker hand-written archives that
 * it has to refuse. The tests write folder/update.zip and unpack it into folder/unpacked, two
 * paths shared through the fixture. Refusals are compared by message, using a helper that turns
 * the unpacker's error into text. A test that unpacks repeatedly removes the unpacked folder in
 * between, so no case meets the files of the one before.
 */
#include "core/update/UpdateArchive.h"

#include "FeedSigning.h"
#include "TestBundle.h"
#include "core/common/CancellationError.h"
#include "core/update/BundleSeal.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

class UpdateArchiveTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    fs::path zip = folder / "update.zip";
    fs::path unpacked = folder / "unpacked";

    // Returns the message of an UnpackError, or an empty string when unpacking succeeds. Any other
    // exception passes through and fails the test.
    std::string refusal(std::uint64_t maxBytes = 1 << 20)
    {
        try {
            UpdateArchive::extract(zip, unpacked, maxBytes);
        } catch (const UpdateArchive::UnpackError& error) {
            return error.message();
        }
        return "";
    }
};

TEST_F(UpdateArchiveTest, ASealedBundleSurvivesTheRoundTripWithModesAndLinks)
{
    test::FeedSigner signer;
    const fs::path bundle = folder / "source" / "岚桥澄明AI.app";
    test::makeSealedBundle(bundle, 12, signer.keys.privateKey);
    UpdateArchive::create(bundle, zip);
    // The limit counts unpacked bytes, so it has to exceed the zip's own size: a zip of 100,000
    // bytes gets 400,000 + 1,048,576 = 1,448,576.
    UpdateArchive::extract(zip, unpacked, 4 * fs::file_size(zip) + (1 << 20));
    const fs::path copy = unpacked / "岚桥澄明AI.app";
    EXPECT_NO_THROW(BundleSeal::verify(copy, signer.publicKey));
    EXPECT_EQ(fs::status(copy / "Contents/bin/kelda-halcyon").permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_symlink(copy / "Contents/MacOS"));
    EXPECT_EQ(fs::status(unpacked).permissions(), fs::perms(0700));
}

TEST_F(UpdateArchiveTest, RefusesHostileEntries)
{
    const std::vector<std::tuple<std::string, unsigned, std::string, std::string>> cases = {
        {"../evil", 0100644, "x", "压缩包含有不安全的路径：../evil"},
        {"a.app/../../evil", 0100644, "x", "压缩包含有不安全的路径：a.app/../../evil"},
        {"/tmp/evil", 0100644, "x", "压缩包含有不安全的路径：/tmp/evil"},
        {"a.app/out", 0120777, "../../outside", "压缩包含有指向外部的链接：a.app/out"},
        {"a.app/abs", 0120777, "/etc/passwd", "压缩包含有指向外部的链接：a.app/abs"},
        {"a.app/dev", 0020644, "", "压缩包含有不支持的条目：a.app/dev"},
    };
    for (const auto& [name, mode, content, message] : cases) {
        fs::remove_all(unpacked);
        test::writeHostileZip(zip, {{"a.app/Contents/x", 0100644, "fine"}, {name, mode, content}});
        EXPECT_EQ(refusal(), message) << name;
        // Seen from unpacked, both ../evil and a.app/../../evil would land here.
        EXPECT_FALSE(fs::exists(folder / "evil"));
    }
}

TEST_F(UpdateArchiveTest, RefusesLinksThatLeadOutOnlyThroughOtherLinks)
{
    const std::vector<std::vector<std::tuple<std::string, unsigned, std::string>>> cases = {
        // Each entry checked alone stays inside; the second resolves through the first.
        {{"a.app/up", 0120777, ".."}, {"a.app/out", 0120777, "up/../evil"}},
        // The link that makes the chain comes after the one that uses it.
        {{"a.app/out", 0120777, "x/../../evil"}, {"a.app/x", 0120777, "../.."}},
    };
    for (const auto& entries : cases) {
        fs::remove_all(unpacked);
        // In the first case up/../evil reads like a.app/evil. But up leads to unpacked, the ..
        // after it leads to folder, and so the link ends at folder/evil, outside.
        test::writeHostileZip(zip, entries);
        EXPECT_TRUE(refusal().starts_with("压缩包含有指向外部的链接：")) << refusal();
    }
}

TEST_F(UpdateArchiveTest, AStopRequestEndsUnpackingBeforeTheNextEntry)
{
    test::writeHostileZip(zip, {{"a.app/one", 0100644, "x"}});
    std::stop_source stop;
    // Requested before the call, so not even the first entry may be written.
    stop.request_stop();
    EXPECT_THROW(UpdateArchive::extract(zip, unpacked, 1 << 20, stop.get_token()),
                 CancellationError);
    EXPECT_FALSE(fs::exists(unpacked / "a.app"));
}

TEST_F(UpdateArchiveTest, StopsPastTheByteLimit)
{
    test::writeHostileZip(zip, {{"a.app/one", 0100644, std::string(600, 'a')},
                                {"a.app/two", 0100644, std::string(600, 'b')}});
    // 600 + 600 bytes meet a limit of 1200 exactly and pass. At 1199 each entry would still fit
    // alone, so the refusal shows that the limit is on their sum.
    EXPECT_EQ(refusal(1200), "");
    fs::remove_all(unpacked);
    EXPECT_EQ(refusal(1199), "压缩包内容超过上限。");
}

} // namespace
} // namespace halcyon
