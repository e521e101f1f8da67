#include "core/template/TemplateInstaller.h"

#include "../update/FeedSigning.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"
#include "core/common/Sha256.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;

std::string sampleDisk()
{
    std::string disk(3 * MiB, '\0');
    for (std::size_t i = 0; i < MiB; ++i)
        disk[i] = static_cast<char>('a' + i % 23);
    return disk;
}

// A signed template feed and its archive, served over HTTPS on 127.0.0.1.
class TemplateInstallerTest : public testing::Test {
protected:
    TemplateInstallerTest()
    {
        disk = sampleDisk();
        archive =
            test::gzipMember(disk.substr(0, 2 * MiB)) + test::gzipMember(disk.substr(2 * MiB));
        deployment.templateBaseUrl = server.url("/templates/");
        deployment.feedPublicKey = signer.publicKey;
        deployment.caFile = test::sharedTestAuthorityFile();
        options.caFile = test::sharedTestAuthorityFile();
        server.serveFile("/files/disk.raw.gz", archive);
        publish("stable", "2026.12");
        options.importer.minimumDiskBytes = MiB;
        options.importer.maximumDiskBytes = 64 * MiB;
        options.importer.diskBytesMultiple = MiB;
        options.importer.freeSpace = [](const fs::path&) { return 40 * GiB; };
        options.freeSpace = [](const fs::path&) { return 40 * GiB; };
    }

    nlohmann::json manifest(const std::string& archiveDigest) const
    {
        return {{"format", "vela-template-v1"},    {"architecture", "arm64"},
                {"archive_sha256", archiveDigest}, {"disk_sha256", sha256Hex(disk)},
                {"disk_bytes", disk.size()},       {"template_note", "kept"}};
    }

    void publish(const std::string& channel, const std::string& version,
                 const std::optional<std::string>& archiveDigest = std::nullopt)
    {
        const nlohmann::json payload = {
            {"platform", "macos-arm64"},
            {"version", version},
            {"url", server.url("/files/disk.raw.gz")},
            {"size", archive.size()},
            {"manifest", manifest(archiveDigest.value_or(sha256Hex(archive)))}};
        server.serveFile("/templates/macos-arm64/" + channel + ".json",
                         signer.envelope(payload.dump()));
    }

    TemplateRelease release(const std::string& channel = "stable")
    {
        Deployment onChannel = deployment;
        onChannel.channel = channel;
        return TemplateInstaller::fetchTemplateRelease(onChannel, noProxy());
    }

    std::exception_ptr install(const TemplateRelease& r)
    {
        try {
            TemplateInstaller::installTemplate(
                r, destination,
                [this](std::int64_t done, std::int64_t total) {
                    reports.emplace_back(done, total);
                },
                noProxy(), {}, options);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    test::FeedSigner signer;
    test::TestHttpsServer server;
    Deployment deployment = Deployment::defaults();
    test::TemporaryDirectory folder;
    fs::path destination = folder / "岚桥澄明AI-工作台";
    std::string disk;
    std::string archive;
    TemplateInstaller::InstallOptions options;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
};

TEST_F(TemplateInstallerTest, DownloadsVerifiesAndImportsANewWorkspace)
{
    const TemplateRelease r = release();
    EXPECT_EQ(r.version, "2026.12");
    ASSERT_EQ(install(r), nullptr);

    EXPECT_EQ(test::readText(destination / "disk.raw"), disk);
    EXPECT_NE(test::readText(destination / "template.json").find("template_note"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder / ".vela-template-2026.12"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(),
              std::make_pair(std::int64_t(archive.size()), std::int64_t(archive.size())));
}

TEST_F(TemplateInstallerTest, ChannelSelectsTheFeedAndOnlyStatus200IsRead)
{
    publish("test", "2027.01-test");
    EXPECT_EQ(release("test").version, "2027.01-test");
    EXPECT_EQ(release("Test").version, "2026.12");

    server.pushFaults("/templates/macos-arm64/stable.json", {{.status = 503}});
    try {
        release();
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.message(), "暂时取不到模板信息，请稍后再试。");
    }
    // A feed far larger than any feed is as bad an answer, and is not read to its end.
    server.serveFile("/templates/macos-arm64/stable.json", test::TestBody::pattern(1ull << 30));
    try {
        release();
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.message(), "暂时取不到模板信息，请稍后再试。");
    }
}

TEST_F(TemplateInstallerTest, AnExistingDestinationFailsBeforeAnythingIsWritten)
{
    const TemplateRelease r = release();
    test::writeText(destination, "a plain file");
    EXPECT_EQ(describeError(install(r)), "目标目录已存在；不会覆盖已有工作台。请换一个名字。");
    EXPECT_EQ(server.requestCount("/files/disk.raw.gz"), 0);
    EXPECT_FALSE(fs::exists(folder / ".vela-template-2026.12"));
}

TEST_F(TemplateInstallerTest, AsksForTheRestOfTheDownloadPlusTheImportReserve)
{
    EXPECT_EQ(TemplateInstaller::importReserve(10 * GiB), 12 * GiB);
    EXPECT_EQ(TemplateInstaller::importReserve(64 * GiB), 20 * GiB);
    // A signed but absurd size must not wrap around to a small reserve.
    EXPECT_EQ(TemplateInstaller::importReserve(UINT64_MAX), 20 * GiB);
    EXPECT_EQ(TemplateInstaller::importReserve(UINT64_MAX - GiB), 20 * GiB);

    TemplateRelease r = release();
    r.manifest.diskBytes = 10 * GiB;
    // 3 GB already downloaded; the rest of the archive plus 12 GiB for the import is needed.
    const fs::path partial = TemplateInstaller::stagingFolder(destination, r) / "disk.raw.gz";
    createPrivateDirectories(partial.parent_path());
    test::writeText(partial, "");
    fs::resize_file(partial, 3000000000);
    const std::int64_t reserve = 12 * GiB;

    struct Case {
        std::int64_t need;
        std::string message;
    };
    const Case cases[] = {
        {1000000000 + reserve, "空间不足：下载并导入模板需要约 14 GB 可用空间。"},
        {24000000000, "空间不足：下载并导入模板需要约 25 GB 可用空间。"},
        {23999999999, "空间不足：下载并导入模板需要约 24 GB 可用空间。"},
    };
    for (const auto& c : cases) {
        r.size = c.need - reserve + 3000000000;
        options.freeSpace = [free = c.need - 1](const fs::path&) { return free; };
        EXPECT_EQ(describeError(install(r)), c.message);
    }
    EXPECT_EQ(server.requestCount("/files/disk.raw.gz"), 0);
}

TEST_F(TemplateInstallerTest, ResumesAPartialArchiveLeftByAnEarlierRun)
{
    const TemplateRelease r = release();
    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);
    createPrivateDirectories(staging);
    test::writeText(staging / "disk.raw.gz", archive.substr(0, 1000));
    ASSERT_EQ(install(r), nullptr);
    EXPECT_EQ(server.rangeHeaders("/files/disk.raw.gz"),
              std::vector<std::optional<std::string>>{std::string("bytes=1000-")});
    EXPECT_EQ(test::readText(destination / "disk.raw"), disk);
}

TEST_F(TemplateInstallerTest, OnlyACorruptArchiveLosesItsStagingFolder)
{
    publish("stable", "bad-digest", std::string(64, '0'));
    const TemplateRelease corrupt = release();
    EXPECT_EQ(describeError(install(corrupt)), "模板压缩文件校验失败。");
    EXPECT_FALSE(fs::exists(TemplateInstaller::stagingFolder(destination, corrupt)));

    publish("stable", "no-space");
    const TemplateRelease r = release();
    options.importer.freeSpace = [](const fs::path&) { return 1 * GiB; };
    EXPECT_EQ(describeError(install(r)), "请为模板导入预留至少 20 GB 空间。");
    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);
    EXPECT_EQ(test::readText(staging / "disk.raw.gz"), archive);
    EXPECT_EQ(test::readText(staging / "manifest.json"), r.manifestJSON);
    EXPECT_FALSE(fs::exists(destination));
}

// Two copies of the application never download into one staging folder: the second is told
// at once, and the first one's partial archive stays as it was.
TEST_F(TemplateInstallerTest, ASecondRunOnTheSameStagingFolderIsToldItRunsElsewhere)
{
    const TemplateRelease r = release();
    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);
    createPrivateDirectories(staging);
    test::writeText(staging / "disk.raw.gz", archive.substr(0, 1000));
    auto otherCopy = tryHoldLockFile(staging / TemplateInstaller::downloadLockFileName);
    ASSERT_TRUE(otherCopy);

    EXPECT_EQ(describeError(install(r)),
              "这个位置的模板正在由另一份岚桥澄明AI 下载。请等它完成或暂停后再试，或换一个位置。");
    EXPECT_EQ(server.requestCount("/files/disk.raw.gz"), 0);
    EXPECT_EQ(test::readText(staging / "disk.raw.gz"), archive.substr(0, 1000));

    otherCopy.reset();
    ASSERT_EQ(install(r), nullptr);
    EXPECT_EQ(test::readText(destination / "disk.raw"), disk);
    EXPECT_FALSE(fs::exists(staging));
}

} // namespace
} // namespace halcyon
