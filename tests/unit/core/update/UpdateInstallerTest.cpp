/*
 * Takes an update from the signed feed to the staged bundle, against a local HTTPS server. check
 * reads the channel's feed and returns a newer release, download fetches its archive into the work
 * folder, and stage unpacks and verifies that archive and returns the bundle's path. The release
 * record links them: its size and digest judge the archive, and its build names the files and must
 * match the bundle. Attempts within a test share the work folder, which shows what a failed or
 * stopped step leaves for the next.
 */
#include "core/update/UpdateInstaller.h"

#include "core/common/CancellationError.h"
#include "core/common/Errors.h"
#include "core/common/Sha256.h"
#include "core/update/BundleInfo.h"
#include "core/update/UpdateArchive.h"
#include "core/update/UpdateFeed.h"
#include "core/update/UpdatePackage.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"
#include "unit/core/update/FeedSigning.h"
#include "unit/core/update/PublishedUpdate.h"
#include "unit/core/update/TestBundle.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

using test::updateBundleName;
constexpr const char* identifier = "com.kelda.halcyon";

class UpdateInstallerTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    test::TestHttpsServer server;
    test::FeedSigner signer;
    fs::path work = folder / "work";
    std::string feedPath = test::stableFeedPath();

    UpdateInstaller::Source source(const std::string& channel = "stable") const
    {
        return {server.url("/updates/"), signer.publicKey, channel,
                test::sharedTestAuthorityFile()};
    }

    // change edits the release record, so a test can make it disagree with the archive being
    // served.
    UpdateRelease publish(const fs::path& zip, std::int64_t build,
                          const std::function<void(UpdateRelease&)>& change = {})
    {
        return test::publishUpdate(server, signer, zip, build, change);
    }

    // prepare edits the bundle after it has been sealed, which is why the changes made through it
    // below break the seal.
    fs::path archiveOf(std::int64_t build, const std::function<void(const fs::path&)>& prepare = {},
                       const std::string& bundleIdentifier = identifier)
    {
        return test::sealedUpdateArchive(folder.path(), signer, build, prepare, bundleIdentifier);
    }

    // The three steps, as the application runs them; returns the staged bundle.
    fs::path install(const UpdateRelease& release,
                     const std::optional<std::string>& bundleIdentifier = identifier)
    {
        // The release is handed in, so the feed is not read here. stage uses up the archive that
        // download returns.
        const fs::path archive =
            UpdateInstaller::download(source(), release, work, {}, noProxy(), {});
        return UpdateInstaller::stage(source(), release, archive, bundleIdentifier, {});
    }

    // Returns the text of the ServiceError that step throws. The text for success equals none of
    // the expected messages, and other exceptions go on to fail the test.
    static std::string failure(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const ServiceError& error) {
            return error.what();
        }
        return "(no failure)";
    }
};

TEST_F(UpdateInstallerTest, ANewerBuildIsFoundDownloadedAndStagedAsItsVerifiedBundle)
{
    const UpdateRelease published = publish(archiveOf(11), 11);
    fs::create_directories(work);
    test::writeText(work / "left-over", "from an earlier download");

    const std::optional<UpdateRelease> release =
        UpdateInstaller::check(source(), 10, noProxy(), {});
    ASSERT_EQ(release, published);
    // The feed is the first thing requested. With no-cache, a cache on the way may not answer from
    // its store without asking the server.
    EXPECT_EQ(server.requests().front().header("Cache-Control"), "no-cache");

    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const fs::path archive = UpdateInstaller::download(
        source(), *release, work,
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); },
        noProxy(), {});
    EXPECT_EQ(archive, work / "11.zip");
    EXPECT_EQ(sha256HexOfFile(archive, 1 << 20), release->sha256);
    EXPECT_FALSE(fs::exists(work / "left-over")); // every download starts afresh
    EXPECT_EQ(fs::status(work).permissions(), fs::perms(0700));
    ASSERT_FALSE(progress.empty());
    // The last report must have done equal to total, or a display fed by it would stop short of
    // full.
    EXPECT_EQ(progress.back(), std::make_pair(release->size, release->size));

    const fs::path bundle = UpdateInstaller::stage(source(), *release, archive, identifier, {});
    EXPECT_EQ(bundle, work / "11" / updateBundleName);
    EXPECT_EQ(BundleInfo::read(bundle)->currentBuild(), 11);
    EXPECT_FALSE(fs::exists(archive)); // removed once unpacked
}

TEST_F(UpdateInstallerTest, TheFeedOffersOnlyANewerBuildOfItsOwnChannel)
{
    publish(archiveOf(11), 11);
    EXPECT_EQ(UpdateInstaller::check(source(), 11, noProxy(), {}), std::nullopt);
    EXPECT_EQ(UpdateInstaller::check(source(), 12, noProxy(), {}), std::nullopt);

    // Published on the stable feed only: the test channel's feed is not there.
    EXPECT_EQ(failure([&] { UpdateInstaller::check(source("test"), 10, noProxy(), {}); }),
              "更新服务暂不可用。");
    // The failure came from asking for the test channel's own feed, once and without a retry.
    EXPECT_EQ(server.requestCount("/updates/" + std::string(UpdateFeed::platformIdentifier) +
                                  "/test.json"),
              1);
}

TEST_F(UpdateInstallerTest, AnUnavailableOrForgedFeedIsAnError)
{
    publish(archiveOf(11), 11);
    // Each fault spoils one answer, after which the real feed is served again. A 304 brings no
    // feed, so it counts as a failure like the others.
    for (const int status : {404, 500, 304}) {
        server.pushFaults(feedPath, {{.status = status}});
        EXPECT_EQ(failure([&] { UpdateInstaller::check(source(), 10, noProxy(), {}); }),
                  "更新服务暂不可用。")
            << status;
    }
    // The feed itself is intact here. Checking it with another signer's key has the same effect as
    // a feed signed by somebody else.
    UpdateInstaller::Source otherKey = source();
    otherKey.feedPublicKey = test::FeedSigner{}.publicKey;
    EXPECT_EQ(failure([&] { UpdateInstaller::check(otherKey, 10, noProxy(), {}); }),
              "更新信息签名无效，已忽略。");
}

TEST_F(UpdateInstallerTest, EveryVerificationFailureHasItsMessageAndLeavesNothingHalfDone)
{
    const auto tamper = [](const fs::path& bundle) {
        test::writeBundleFile(bundle / "Contents/bin/kelda-halcyon", "#!/bin/sh\necho evil\n",
                              fs::perms(0755));
    };
    const auto extra = [](const fs::path& bundle) {
        test::writeBundleFile(bundle / "Contents/Resources/extra", "not sealed");
    };
    struct Case {
        const char* name;
        // A function and not a path, so an archive is built when its case runs and not while the
        // table is filled.
        std::function<fs::path()> archive;
        std::function<void(UpdateRelease&)> change;
        const char* message;
    };
    // With size + 1 the true body is a byte short, and with size - 1 a byte too long. The digest
    // case keeps the true size, so the download completes and the comparison fails. In the build
    // case the bundle says 12 and the release 11.
    const std::vector<Case> cases = {
        {"short body", [&] { return archiveOf(11); }, [](UpdateRelease& r) { r.size += 1; },
         "更新包下载不完整。"},
        {"long body", [&] { return archiveOf(11); }, [](UpdateRelease& r) { r.size -= 1; },
         "更新包下载不完整。"},
        {"digest", [&] { return archiveOf(11); },
         [](UpdateRelease& r) { r.sha256 = std::string(64, '0'); }, "更新包校验失败。"},
        {"two bundles",
         [&] {
             fs::path zip = folder / "two.zip";
             test::writeHostileZip(zip, {{"a.app/Contents/Info.plist", 0100644, "x"},
                                         {"b.app/Contents/Info.plist", 0100644, "x"}});
             return zip;
         },
         {},
         "更新包内容与当前应用不符。"},
        {"a link named like a bundle",
         [&] {
             fs::path zip = folder / "link.zip";
             // The link stays inside the archive, so unpacking accepts it. The refusal comes
             // later, because the bundle must be a real folder and not a link to one.
             test::writeHostileZip(
                 zip, {{"real/Contents/Info.plist", 0100644, "x"}, {"link.app", 0120777, "real"}});
             return zip;
         },
         {},
         "更新包内容与当前应用不符。"},
        {"other identifier",
         [&] { return archiveOf(11, {}, "com.other.app"); },
         {},
         "更新包内容与当前应用不符。"},
        {"other build", [&] { return archiveOf(12); }, {}, "更新包内容与当前应用不符。"},
        {"tampered file", [&] { return archiveOf(11, tamper); }, {}, "更新包校验失败（seal）。"},
        {"extra file", [&] { return archiveOf(11, extra); }, {}, "更新包校验失败（seal）。"},
        {"dot-dot entry",
         [&] {
             fs::path zip = folder / "evil.zip";
             // The published size and digest fit this archive, yet its entries are still checked
             // during unpacking.
             test::writeHostileZip(zip, {{"../evil", 0100644, "x"}});
             return zip;
         },
         {},
         "更新包校验失败（unzip）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateRelease release = publish(c.archive(), 11, c.change);
        EXPECT_EQ(failure([&] { install(release); }), c.message);
        EXPECT_FALSE(fs::exists(work / ".11.zip.part")); // an incomplete archive is never kept
        EXPECT_FALSE(fs::exists(work / "11"));           // nor a half-staged bundle
        EXPECT_FALSE(fs::exists(folder / "evil"));
    }
}

TEST_F(UpdateInstallerTest, TheStagedBundleMustNameTheRunningCopysIdentifier)
{
    // A build-tree copy has no identifier: no published bundle matches it, not even one made
    // for development.
    const UpdateRelease development =
        publish(archiveOf(11, {}, BundleInfo::developmentIdentifier), 11);
    // A missing identifier must not be taken for the development one. The third call installs the
    // same release, which shows that the identifier alone caused the two refusals.
    EXPECT_EQ(failure([&] { install(development, std::nullopt); }), "更新包内容与当前应用不符。");
    EXPECT_EQ(failure([&] { install(development, identifier); }), "更新包内容与当前应用不符。");
    EXPECT_EQ(install(development, BundleInfo::developmentIdentifier),
              work / "11" / updateBundleName);
}

TEST_F(UpdateInstallerTest, AStopMidDownloadKeepsItsPartWhichTheNextDownloadContinues)
{
    const UpdateRelease release = publish(archiveOf(11), 11);
    // The server sends a little and then nothing: the stop, not the end of the body, ends it.
    server.pushFaults("/archives/11.zip", {{.stallAfter = 100}});
    std::stop_source stop;
    std::int64_t received = 0;
    EXPECT_THROW(UpdateInstaller::download(
                     source(), release, work,
                     [&](std::int64_t done, std::int64_t) {
                         received = done;
                         // The stop waits for a first byte, because without one there would be no
                         // part to continue.
                         if (done > 0)
                             stop.request_stop();
                     },
                     noProxy(), stop.get_token()),
                 CancellationError);
    EXPECT_GT(received, 0);
    EXPECT_LT(received, release.size);
    // Taken from the file and not from received, since the next request has to continue from what
    // is on disk. With 100 bytes there, the Range header is bytes=100-.
    const auto part = static_cast<std::int64_t>(fs::file_size(work / ".11.zip.part"));
    EXPECT_GT(part, 0);
    // Another build's part is of no use to this download and has to go, while the one for build 11
    // is kept and continued.
    test::writeText(work / ".10.zip.part", "another build's part");

    EXPECT_EQ(install(release), work / "11" / updateBundleName);

    EXPECT_EQ(server.rangeHeaders("/archives/11.zip").back(),
              "bytes=" + std::to_string(part) + "-");
    EXPECT_FALSE(fs::exists(work / ".10.zip.part"));
    EXPECT_FALSE(fs::exists(work / ".11.zip.part"));
}

TEST_F(UpdateInstallerTest, AStopDuringStagingLeavesNoHalfStagedFolder)
{
    const fs::path zip = archiveOf(11);
    // The record carries the archive's true digest and size, so the stop is the one reason for
    // staging to fail. No server is needed, because stage gets the archive as a file.
    const UpdateRelease release{std::string(UpdateFeed::platformIdentifier),
                                "1.11",
                                11,
                                "https://dl.example.cn/updates/11.zip",
                                sha256HexOfFile(zip, 1 << 20),
                                static_cast<std::int64_t>(fs::file_size(zip)),
                                "",
                                0};
    fs::create_directories(work);
    fs::copy_file(zip, work / "11.zip");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        UpdateInstaller::stage(source(), release, work / "11.zip", identifier, stop.get_token()),
        CancellationError);
    EXPECT_FALSE(fs::exists(work / "11"));
}

TEST(UpdateSourceTest, TheUpdateAddressMustBeHttpsWithAHostAndEndInUpdates)
{
    // In turn: no TLS, no host, no closing slash, another last folder, and nothing at all.
    for (const char* url : {"http://dl.example.cn/updates/", "https:///updates/",
                            "https://dl.example.cn/updates", "https://dl.example.cn/other/", ""}) {
        const UpdateInstaller::Source source{url, "key", "stable", {}};
        EXPECT_THROW(source.validate(), SettingsError) << url;
    }
    // An empty key and channel do not make validate throw. The outer parentheses keep the macro
    // from splitting the braces at their commas.
    EXPECT_NO_THROW(
        (UpdateInstaller::Source{"https://dl.example.cn/updates/", "", "", {}}.validate()));
}

} // namespace
} // namespace halcyon
