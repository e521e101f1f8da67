/*
 * Runs the template tool as a separate process to make a key, seal a bundle and publish it, then
 * reads the results back in this process through the feed, archive and seal classes. The public
 * key printed by the first step checks both the seal and the feed entry. The same publish command
 * runs three times, before sealing, after sealing and after a late change to the bundle, and only
 * the middle run may succeed.
 */
#include "core/common/Sha256.h"
#include "core/update/BundleSeal.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "support/TemporaryDirectory.h"
#include "unit/core/update/TestBundle.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string output;
    std::string error;
};

// The exit code is returned unchecked because some runs are meant to fail. Trimming removes the
// final line end, so the output serves directly as a key and the error can be compared as a whole.
ToolRun kelda(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KELDA_TEMPLATE_BINARY), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), process.readAllStandardOutput().trimmed().toStdString(),
            process.readAllStandardError().trimmed().toStdString()};
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

TEST(UpdatePublishTest, ASealedBundleIsPublishedAsAZipAndASignedFeedEntry)
{
    test::TemporaryDirectory folder;
    const fs::path key = folder / "feed.pem";
    const ToolRun keygen = kelda({QStringLiteral("keygen"), q(key)});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.error;
    const std::string publicKey = keygen.output;

    const fs::path bundle = folder / "岚桥澄明AI.app";
    // Build 21 is the source of the version 1.21 and the archive name kelda-halcyon-21.zip
    // expected below.
    test::makeBundle(bundle, 21);
    const QStringList publish = {QStringLiteral("publish-update"),
                                 q(bundle),
                                 q(folder / "out"),
                                 QStringLiteral("--key"),
                                 q(key),
                                 QStringLiteral("--base"),
                                 QStringLiteral("https://dl.example.cn/updates"),
                                 QStringLiteral("--channel"),
                                 QStringLiteral("test"),
                                 QStringLiteral("--notes"),
                                 QStringLiteral("修复若干问题")};
    EXPECT_EQ(kelda(publish).exitCode, 1); // not sealed yet

    const ToolRun seal =
        kelda({QStringLiteral("seal"), q(bundle), QStringLiteral("--key"), q(key)});
    ASSERT_EQ(seal.exitCode, 0) << seal.error;
    EXPECT_NO_THROW(BundleSeal::verify(bundle, publicKey));
    const ToolRun published = kelda(publish);
    ASSERT_EQ(published.exitCode, 0) << published.error;

    // Under this build's own platform word, which the feed also names.
    const std::string platform(UpdateFeed::platformIdentifier);
    // The file name comes from the channel, test. Passing 20 as the build to compare with makes 21
    // count as newer; the result is asserted before it is dereferenced.
    const auto release = UpdateFeed::newer(test::readText(folder / "out" / platform / "test.json"),
                                           platform, 20, publicKey);
    ASSERT_TRUE(release);
    const fs::path zip = folder / "out" / "kelda-halcyon-21.zip";
    EXPECT_EQ(release->build, 21);
    EXPECT_EQ(release->version, "1.21");
    EXPECT_EQ(release->notes, "修复若干问题");
    // The address is the base, a slash and the archive name, matching the layout on disk: the zip
    // lies directly in the output folder, while the feed lies in the platform's subfolder.
    EXPECT_EQ(release->url, "https://dl.example.cn/updates/kelda-halcyon-21.zip");
    EXPECT_EQ(release->size, static_cast<std::int64_t>(fs::file_size(zip)));
    EXPECT_EQ(release->sha256, sha256HexOfFile(zip, 1 << 20));
    UpdateArchive::extract(zip, folder / "unpacked", 4 * static_cast<std::uint64_t>(release->size));
    // Verifying the unpacked copy, not the source bundle, shows that zipping and extracting
    // preserve what the seal covers.
    EXPECT_NO_THROW(BundleSeal::verify(folder / "unpacked" / "岚桥澄明AI.app", publicKey));

    test::writeBundleFile(bundle / "Contents/Resources/late", "added after sealing");
    const ToolRun tampered = kelda(publish);
    EXPECT_EQ(tampered.exitCode, 1);
    // The message must name the extra entry by its path relative to the bundle.
    EXPECT_EQ(tampered.error, "多出条目：Contents/Resources/late");
}

} // namespace
} // namespace halcyon
