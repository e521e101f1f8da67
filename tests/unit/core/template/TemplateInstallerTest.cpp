#include "core/template/TemplateInstaller.h"

#include "../update/FeedSigning.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"
#include "core/common/Sha256.h"
#include "support/ChildProcess.h"
#include "support/GzipFixtures.h"
#include "support/RunningProgram.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;

// A 3 MiB disk with 1 MiB of text and then zeros. Its size is a multiple of the 1 MiB step set in
// the fixture, so the importer accepts it.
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
        // The archive has to be built before publish is called below, which reads its size and
        // digest.
        archive =
            test::gzipMember(disk.substr(0, 2 * MiB)) + test::gzipMember(disk.substr(2 * MiB));
        deployment.templateBaseUrl = server.url("/templates/");
        deployment.feedPublicKey = signer.publicKey;
        // The test authority is needed twice: here for fetching the feed, and in the options for
        // downloading the archive.
        deployment.caFile = test::sharedTestAuthorityFile();
        options.caFile = test::sharedTestAuthorityFile();
        server.serveFile("/files/disk.raw.gz", archive);
        publish("stable", "2026.12");
        options.importer.minimumDiskBytes = MiB;
        options.importer.maximumDiskBytes = 64 * MiB;
        options.importer.diskBytesMultiple = MiB;
        // The importer and the installer each ask for free space through their own function.
        // Keeping them apart lets a test pass the check before the download and fail the one
        // before the import.
        options.importer.freeSpace = [](const fs::path&) { return 40 * GiB; };
        options.freeSpace = [](const fs::path&) { return 40 * GiB; };
    }

    // The disk digest is always the right one; only the archive digest can be chosen. The extra
    // template_note key has to survive as far as the workspace's template.json.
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
            {"platform", "linux-arm64"},
            {"version", version},
            {"url", server.url("/files/disk.raw.gz")},
            {"size", archive.size()},
            {"manifest", manifest(archiveDigest.value_or(sha256Hex(archive)))}};
        server.serveFile("/templates/linux-arm64/" + channel + ".json",
                         signer.envelope(payload.dump()));
    }

    TemplateRelease release(const std::string& channel = "stable")
    {
        // Works on a copy, so choosing a channel for one call does not change the next.
        Deployment onChannel = deployment;
        onChannel.channel = channel;
        return TemplateInstaller::fetchTemplateRelease(onChannel, noProxy());
    }

    // Returns null on success. Handing back the exception lets tests compare its described text in
    // one line.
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
    // Not created here, since an existing destination is refused. The staging folder appears
    // beside it, directly in the temporary folder.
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
    // The last progress report must show the whole archive as done.
    EXPECT_EQ(reports.back(),
              std::make_pair(std::int64_t(archive.size()), std::int64_t(archive.size())));
}

TEST_F(TemplateInstallerTest, ChannelSelectsTheFeedAndOnlyStatus200IsRead)
{
    publish("test", "2027.01-test");
    EXPECT_EQ(release("test").version, "2027.01-test");
    EXPECT_EQ(release("Test").version, "2026.12");

    server.pushFaults("/templates/linux-arm64/stable.json", {{.status = 503}});
    try {
        release();
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.message(), "暂时取不到模板信息，请稍后再试。");
    }
    // A feed far larger than any feed is as bad an answer, and is not read to its end.
    server.serveFile("/templates/linux-arm64/stable.json", test::TestBody::pattern(1ull << 30));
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
    // No request for the archive may be made: the destination is checked before the download, not
    // only when the import starts.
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
    // The feed is properly signed but names a digest the archive does not have, so the fault
    // appears only after a full download.
    publish("stable", "bad-digest", std::string(64, '0'));
    const TemplateRelease corrupt = release();
    EXPECT_EQ(describeError(install(corrupt)), "模板压缩文件校验失败。");
    EXPECT_FALSE(fs::exists(TemplateInstaller::stagingFolder(destination, corrupt)));

    publish("stable", "no-space");
    const TemplateRelease r = release();
    // Only the importer's figure drops, so the archive is downloaded in full and the import then
    // refuses. The archive is good, and keeping it spares the user a second download.
    options.importer.freeSpace = [](const fs::path&) { return 1 * GiB; };
    EXPECT_EQ(describeError(install(r)), "请为模板导入预留至少 20 GB 空间。");
    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);
    EXPECT_EQ(test::readText(staging / "disk.raw.gz"), archive);
    EXPECT_EQ(test::readText(staging / "manifest.json"), r.manifestJSON);
    EXPECT_FALSE(fs::exists(destination));
}

// Another copy of the application downloading into folder: a shell that holds its download
// lock through util-linux's flock(1) and then sleeps, one process, so that killing it lets go.
class DownloadElsewhere {
public:
    explicit DownloadElsewhere(const fs::path& folder)
        : said_(folder.parent_path() / ("said-" + folder.filename().string()))
        , holder_({"/bin/sh", "-c",
                   "exec 9>>'" + (folder / TemplateInstaller::downloadLockFileName).string() +
                       "' && /usr/bin/flock -n 9 && echo held && exec sleep 30"},
                  said_)
    {}
    ~DownloadElsewhere() { fs::remove(said_); }
    DownloadElsewhere(const DownloadElsewhere&) = delete;
    DownloadElsewhere& operator=(const DownloadElsewhere&) = delete;

    bool holding() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(said_) || test::readText(said_) != "held\n") {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    fs::path said_;
    test::RunningProgram holder_;
};

// Once the feed has moved on, a paused download of an earlier release is never continued: the
// next download beside it removes it, unless another copy is downloading into it, and
// continues its own release's.
TEST_F(TemplateInstallerTest, ADownloadRemovesTheUnheldStagingFoldersOfOtherReleasesBesideIt)
{
    publish("stable", "2027.01");
    const TemplateRelease r = release();
    const fs::path current = TemplateInstaller::stagingFolder(destination, r);
    createPrivateDirectories(current);
    test::writeText(current / "disk.raw.gz", archive.substr(0, 1000));
    const fs::path paused = folder / ".vela-template-2026.12";
    const fs::path lockless = folder / ".vela-template-2026.06";
    for (const fs::path& old : {paused, lockless}) {
        createPrivateDirectories(old / "nested");
        test::writeText(old / "disk.raw.gz", "half an archive");
        test::writeText(old / "nested" / "part", "more");
    }
    test::writeText(paused / TemplateInstaller::downloadLockFileName, "");
    const fs::path busy = folder / ".vela-template-2026.09";
    createPrivateDirectories(busy);
    test::writeText(busy / "disk.raw.gz", "downloading");
    const DownloadElsewhere elsewhere(busy);
    ASSERT_TRUE(elsewhere.holding());

    ASSERT_EQ(install(r), nullptr);
    EXPECT_FALSE(fs::exists(paused));
    EXPECT_FALSE(fs::exists(lockless));
    EXPECT_EQ(test::readText(busy / "disk.raw.gz"), "downloading");
    EXPECT_EQ(server.rangeHeaders("/files/disk.raw.gz"),
              std::vector<std::optional<std::string>>{std::string("bytes=1000-")});
    EXPECT_EQ(test::readText(destination / "disk.raw"), disk);
}

// Only this user's own folders go: an entry of another kind with such a name, or a link, is
// left as it is, and nothing is removed or locked through the link.
TEST_F(TemplateInstallerTest, LeavesEntriesThatAreNotThisUsersStagingFoldersAlone)
{
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    test::writeText(elsewhere / "disk.raw.gz", "not a download");
    const fs::path file = folder / ".vela-template-file";
    test::writeText(file, "a file");
    const fs::path fifo = folder / ".vela-template-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = folder / ".vela-template-link";
    fs::create_directory_symlink(elsewhere, link);

    ASSERT_EQ(install(release()), nullptr);
    EXPECT_EQ(test::readText(file), "a file");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::readText(elsewhere / "disk.raw.gz"), "not a download");
    EXPECT_FALSE(fs::exists(elsewhere / TemplateInstaller::downloadLockFileName));
}

// In a folder every user may write, another user's folder with such a name is theirs: it stays.
TEST_F(TemplateInstallerTest, LeavesAnotherUsersStagingFolderAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user (nobody) needs root";
    ::chmod(folder.path().c_str(), 0755);
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    destination = shared / "岚桥澄明AI-工作台";
    const fs::path theirs = shared / ".vela-template-2026.06";
    const std::string script = "mkdir -m 0700 '" + theirs.string() + "' && echo kept > '" +
                               (theirs / "disk.raw.gz").string() + "'";
    ASSERT_EQ(test::exitCodeOf(
                  test::startProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", "/bin/sh", "-c", script})),
              0);

    ASSERT_EQ(install(release()), nullptr);
    EXPECT_EQ(test::readText(theirs / "disk.raw.gz"), "kept\n");
    EXPECT_FALSE(fs::exists(theirs / TemplateInstaller::downloadLockFileName));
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

// The staging folder's name is predictable from the public feed. In a folder that every user
// may write (sticky, as /tmp), another user can make it first; the download must then refuse
// it rather than write the manifest through the link planted there, or take its archive.
TEST_F(TemplateInstallerTest, RefusesAStagingFolderAnotherUserMadeInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user (nobody) needs root";
    const TemplateRelease r = release();
    ::chmod(folder.path().c_str(), 0755);
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path victim = folder / "private-notes";
    test::writeText(victim, "only mine");
    ::chmod(victim.c_str(), 0600);
    destination = shared / "岚桥澄明AI-工作台";
    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);

    // The other user, for real: a process of nobody makes the folder, open to all, with a link.
    const std::string script = "mkdir -m 0777 '" + staging.string() + "' && ln -s '" +
                               victim.string() + "' '" + (staging / "manifest.json").string() + "'";
    ASSERT_EQ(test::exitCodeOf(
                  test::startProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", "/bin/sh", "-c", script})),
              0);

    EXPECT_EQ(describeError(install(r)),
              "下载暂存文件夹「" + staging.string() +
                  "」不是只属于当前用户的私有文件夹（可能是别的用户建的），为安全起见不会使用它。"
                  "请换一个保存位置，或删除这个文件夹后再试。");
    EXPECT_EQ(test::readText(victim), "only mine");
    EXPECT_TRUE(fs::is_symlink(staging / "manifest.json"));
    EXPECT_EQ(server.requestCount("/files/disk.raw.gz"), 0);
    EXPECT_FALSE(fs::exists(destination));

    // A folder of this user's that others may enter is refused too; a private one is used.
    fs::remove_all(staging);
    fs::create_directory(staging);
    ::chmod(staging.c_str(), 0755);
    EXPECT_NE(describeError(install(r)).find("下载暂存文件夹"), std::string::npos);
    ::chmod(staging.c_str(), 0700);
    ASSERT_EQ(install(r), nullptr);
    EXPECT_EQ(test::readText(destination / "disk.raw"), disk);
}

// In the user's own staging folder, a link at manifest.json (left by anyone, followed by the
// old write) is replaced, never written through.
TEST_F(TemplateInstallerTest, WritesTheManifestInPlaceOfALinkNotThroughIt)
{
    const TemplateRelease r = release();
    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);
    createPrivateDirectories(staging);
    const fs::path victim = folder / "private-notes";
    test::writeText(victim, "only mine");
    ::chmod(victim.c_str(), 0600);
    fs::create_symlink(victim, staging / "manifest.json");
    options.freeSpace = [](const fs::path&) { return 1 * GiB; }; // stops right after the write

    EXPECT_NE(describeError(install(r)).find("空间不足"), std::string::npos);
    EXPECT_EQ(test::readText(victim), "only mine");
}

// A refusal for space leaves no staging folder behind unless it holds a partial archive to
// continue.
TEST_F(TemplateInstallerTest, ARefusalForSpaceLeavesNoEmptyStagingFolder)
{
    const TemplateRelease r = release();
    options.freeSpace = [](const fs::path&) { return 1 * GiB; };
    EXPECT_EQ(describeError(install(r)), "空间不足：下载并导入模板需要约 3 GB 可用空间。");
    EXPECT_TRUE(fs::is_empty(folder.path()));

    const fs::path staging = TemplateInstaller::stagingFolder(destination, r);
    createPrivateDirectories(staging);
    test::writeText(staging / "disk.raw.gz", archive.substr(0, 1000));
    EXPECT_NE(describeError(install(r)).find("空间不足"), std::string::npos);
    EXPECT_EQ(test::readText(staging / "disk.raw.gz"), archive.substr(0, 1000));
}

// A file system of 1 MiB, mounted for the test, and unmounted again.
class SmallVolume {
public:
    explicit SmallVolume(fs::path at)
        : path_(std::move(at))
    {
        fs::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    }
    ~SmallVolume()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path path_;
    bool mounted_ = false;
};

// A download that fills the volume stops at once, and its partial archive goes with its folder:
// kept, it would keep the volume full while the user is told to try again.
TEST_F(TemplateInstallerTest, ADownloadThatFillsTheVolumeRemovesItsPartialArchiveAndSaysSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const SmallVolume volume(folder / "small");
    if (!volume.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here";
    std::string noise(2 * MiB, '\0');
    std::uint64_t state = 88172645463325252ULL;
    for (char& c : noise) {
        state ^= state << 13U;
        state ^= state >> 7U;
        state ^= state << 17U;
        c = static_cast<char>(state);
    }
    server.serveFile("/files/disk.raw.gz", noise);
    TemplateRelease r = release();
    r.size = static_cast<std::int64_t>(noise.size());
    destination = folder / "small" / "岚桥澄明AI-工作台";

    EXPECT_EQ(describeError(install(r)), TemplateInstaller::volumeFullMessage);
    EXPECT_TRUE(fs::is_empty(folder / "small"));
    EXPECT_EQ(server.requestCount("/files/disk.raw.gz"), 1) << "not retried";

    // Already full: the manifest cannot be written, and the folder made for it goes again.
    {
        std::ofstream filler(folder / "small" / "filler", std::ios::binary);
        filler << noise;
    }
    EXPECT_NE(describeError(install(r)).find("设备上没有空间"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "small"), {}), 1);
}

} // namespace
} // namespace halcyon
