/*
 * Runs the template importer on templates built in a temporary folder and checks either the
 * workspace it leaves or the error it raises. The fixture holds the source and destination paths;
 * a test fills in a spec, has it written to the source, imports it and inspects the result. Size
 * bounds and the free space figure are injected, so small disks serve where the real bounds are
 * not the point. Imports that might block, need a failing system call or must die part-way run in
 * a child process.
 */
#include "core/template/TemplateImporter.h"

#include "core/common/CancellationError.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "support/ChildProcess.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;

// Small bounds so that most cases run on a few MiB; the free space is what the test says.
TemplateImporter::Options smallBounds(std::optional<std::uint64_t> free = 40 * GiB)
{
    // Accepts sizes from 1 to 64 MiB in whole MiB: the 12 MiB sample passes, while 5 MiB + 3 bytes
    // needs a multiple of 1 and an 8 GiB disk a higher maximum. A test that needs another rule
    // changes the returned copy.
    TemplateImporter::Options options;
    options.minimumDiskBytes = MiB;
    options.maximumDiskBytes = 64 * MiB;
    options.diskBytesMultiple = MiB;
    // Answers the same for whatever path is asked about, so no test depends on the machine's real
    // free space. An empty optional is passed through as it is, for the case where the space is
    // unknown.
    options.freeSpace = [free](const fs::path&) { return free; };
    return options;
}

// 12 MiB: text, then a whole zero piece, then text, then zeros to the end.
std::string sampleDisk()
{
    std::string disk(12 * MiB, '\0');
    // A period of 23 does not divide any power of two, so a piece written at an offset wrong by
    // whole pages or MiB would not compare equal.
    for (std::size_t i = 0; i < 4 * MiB; ++i)
        disk[i] = static_cast<char>('a' + i % 23);
    // Text fills only the first MiB of the last 4 MiB, so that piece holds data and zeros together
    // and has to be written, unlike the piece from 4 to 8 MiB.
    for (std::size_t i = 8 * MiB; i < 9 * MiB; ++i)
        disk[i] = static_cast<char>('A' + i % 19);
    return disk;
}

// Gives each test its own folder tree, with the parent of the destination present and the
// destination itself absent, which is the state a successful import needs.
class TemplateImporterTest : public ::testing::Test {
protected:
    // Must stay declared before the two paths, which are initialised from it in declaration order.
    test::TemporaryDirectory folder;
    fs::path source = folder / "template";
    fs::path destination = folder / "workspaces" / "new";

    void SetUp() override { fs::create_directories(destination.parent_path()); }

    // Runs the import expecting a failure, and returns its description; after any failure
    // nothing may be left at or beside the destination.
    std::string failure(const TemplateImporter::Options& options = smallBounds())
    {
        // Stays as it is when the import succeeds, so an unexpected success shows up as a mismatch
        // with the expected message.
        std::string message = "no error";
        try {
            // The two described error types yield the text meant for the user, which the tests
            // compare exactly. Anything else gets a prefix, so it cannot be mistaken for one of
            // those messages.
            TemplateImporter::run(source, destination, options);
        } catch (const DescribedError& error) {
            message = error.description();
        } catch (const FileRefusedError& error) {
            message = error.description();
        } catch (const std::exception& error) {
            message = std::string("other error: ") + error.what();
        }
        // The listing needs the parent folder to exist, so a test that points the destination at
        // an absent parent cannot use this helper.
        for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
            EXPECT_NE(entry.path(), destination);
            // rfind with position 0 can match only at the start of the name, so a result of 0
            // means that the entry is an import's hidden working folder.
            EXPECT_NE(entry.path().filename().string().rfind(".vela-import-", 0), 0u)
                << entry.path();
        }
        return message;
    }
};

TEST_F(TemplateImporterTest, BuildsACompleteSparseWorkspace)
{
    test::TemplateSpec spec;
    // Setting the disk as well as the archive keeps the expected output at hand for the byte
    // comparison below. The members split at 5 MiB, inside the 4 to 8 MiB piece, so one output
    // piece has to be filled from two members.
    spec.disk = sampleDisk();
    // Two members, and a manifest key the importer does not know.
    spec.archive = test::gzipMember(spec.disk.substr(0, 5 * MiB)) +
                   test::gzipMember(spec.disk.substr(5 * MiB));
    // JSON treats \/ and / as the same character, so a manifest that was parsed and written out
    // again could lose the backslash. Comparing template.json with the original text shows that
    // the bytes themselves are kept.
    spec.extraMembers = R"(,"build_note":"kept \/ as written")";
    const std::string manifest = test::writeTemplate(source, spec);

    TemplateImporter::run(source, destination, smallBounds());

    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly
    // owner-only, without extra bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((destination / "disk.raw").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 12 * MiB);
    // Only the two pieces with data take space: 4 MiB + 4 MiB, not 12.
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, 8 * MiB + 64 * 1024);
    EXPECT_EQ(test::readText(destination / "disk.raw"), spec.disk);
    // 12 MiB is less than one whole GiB, hence a diskGiB of 0 here; the 20 GiB import further down
    // gives 20.
    EXPECT_EQ(test::readText(destination / "settings.json"),
              R"({"cpus":2,"memoryGiB":4,"diskGiB":0})");
    EXPECT_EQ(test::readText(destination / "template.json"), manifest);
    // The three are the disk, the settings and the manifest checked above, so a leftover such as a
    // lock file would make this fail.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination), {}), 3);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(destination.parent_path()))
        names.push_back(entry.path().filename().string());
    // Finding just the finished workspace shows that the hidden working folder was moved or
    // removed, not left beside it.
    EXPECT_EQ(names, std::vector<std::string>{"new"});
}

// A disk ending in a hole needs its length set apart from the writes: data stops at 3 MiB, yet the
// file must measure 10 MiB. Only the first 4 MiB piece may take space, and the last piece, from 8
// to 10 MiB, is a short one of zeros.
TEST_F(TemplateImporterTest, LeavesATrailingZeroRunUnallocated)
{
    test::TemplateSpec spec;
    spec.disk = std::string(3 * MiB, 'x') + std::string(7 * MiB, '\0');
    test::writeTemplate(source, spec);
    TemplateImporter::run(source, destination, smallBounds());
    struct stat info {};
    ASSERT_EQ(::stat((destination / "disk.raw").c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 10 * MiB);
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, 4 * MiB + 64 * 1024);
}

// The length of 5 MiB + 3 leaves three bytes after the last whole page. "tail" starts one byte
// before that boundary, so losing or misplacing the odd end changes the text.
TEST_F(TemplateImporterTest, WritesADiskWhoseLastPieceIsNotWholePages)
{
    test::TemplateSpec spec;
    spec.disk = std::string(5 * MiB + 3, '\0');
    spec.disk.replace(0, 4, "head");
    spec.disk.replace(spec.disk.size() - 4, 4, "tail");
    test::writeTemplate(source, spec);
    TemplateImporter::Options options = smallBounds();
    // With the usual multiple of 1 MiB this size would be refused before anything was unpacked.
    options.diskBytesMultiple = 1;
    TemplateImporter::run(source, destination, options);
    EXPECT_EQ(test::readText(destination / "disk.raw"), spec.disk);
}

TEST_F(TemplateImporterTest, RefusesUnsupportedFormatsArchitecturesAndSizesWithTheRealBounds)
{
    // With the real bounds an accepted size gets as far as the destination check.
    fs::create_directories(destination);
    // Both refusals are SettingsErrors, so the message alone tells a size that was accepted from
    // one that was not.
    const std::string unsupported = "模板格式或架构不支持。";
    const std::string exists = "目标目录已存在；不会覆盖已有虚拟机。";
    // 21474836480 is 20 GiB and 549755813888 is 512 GiB, the two ends of the accepted range.
    // 550829555712 is 513 GiB, a whole number of GiB, so only the maximum can refuse it; 20 GiB +
    // 1 byte breaks the multiple, and 19 GiB falls below the minimum. The last rows show that the
    // version and the architecture, including its case, must match exactly.
    struct Case {
        std::string format, architecture;
        std::uint64_t diskBytes;
        std::string expected;
    } cases[] = {
        {"vela-template-v1", "arm64", 21474836480, exists},
        {"vela-template-v1", "arm64", 549755813888, exists},
        {"vela-template-v1", "arm64", 550829555712, unsupported},
        {"vela-template-v1", "arm64", 21474836481, unsupported},
        {"vela-template-v1", "arm64", 20 * GiB - GiB, unsupported},
        {"vela-template-v2", "arm64", 21474836480, unsupported},
        {"vela-template-v1", "x86_64", 21474836480, unsupported},
        {"vela-template-v1", "ARM64", 21474836480, unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + c.architecture + " " + std::to_string(c.diskBytes));
        test::TemplateSpec spec;
        // The content need not match the declared size, because every row is refused before the
        // archive would be unpacked.
        spec.disk = "tiny";
        spec.format = c.format;
        spec.architecture = c.architecture;
        spec.diskBytes = c.diskBytes;
        test::writeTemplate(source, spec);
        try {
            // Leaving the options out is what brings in the real bounds.
            TemplateImporter::run(source, destination);
            ADD_FAILURE() << "no error";
        } catch (const SettingsError& error) {
            EXPECT_EQ(error.message(), c.expected);
        }
    }
}

TEST_F(TemplateImporterTest, RefusesAnExistingDestinationOfAnyKind)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    test::writeTemplate(source, spec);
    test::writeText(destination, "a plain file");
    try {
        TemplateImporter::run(source, destination, smallBounds());
        ADD_FAILURE() << "no error";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.message(), "目标目录已存在；不会覆盖已有虚拟机。");
    }
    // The file must survive the refusal with its content intact, not merely still exist.
    EXPECT_EQ(test::readText(destination), "a plain file");
    fs::remove(destination);
    // A check that follows links would find nothing at this path and go on, so the importer has to
    // look at the entry itself.
    fs::create_symlink(folder / "nowhere", destination); // a dangling link is something too
    EXPECT_THROW(TemplateImporter::run(source, destination, smallBounds()), SettingsError);
}

// The disk is only 12 MiB, yet one byte under 20 GiB is refused and exactly 20 GiB is enough.
// Unknown free space counts as too little. The same source serves all three runs, since a refusal
// leaves it usable.
TEST_F(TemplateImporterTest, AsksForTwentyGiBOfFreeSpaceWhateverTheDiskSize)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    test::writeTemplate(source, spec);
    const std::string message = "请为模板导入预留至少 20 GB 空间。";
    EXPECT_EQ(failure(smallBounds(20 * GiB - 1)), message);
    EXPECT_EQ(failure(smallBounds(std::nullopt)), message);
    TemplateImporter::run(source, destination, smallBounds(20 * GiB));
    EXPECT_TRUE(fs::exists(destination / "disk.raw"));
}

TEST_F(TemplateImporterTest, PassesOnTheVolumeQuerysOwnError)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    test::writeTemplate(source, spec);
    // SetUp made only the workspaces folder, so this parent does not exist and the query has
    // nothing to measure.
    destination = folder / "missing-parent" / "new";
    TemplateImporter::Options options = smallBounds();
    options.freeSpace = {}; // the real volume query, on a parent that does not exist
    EXPECT_THROW(TemplateImporter::run(source, destination, options), fs::filesystem_error);
}

// Starts each case from a valid template and changes what that case needs, so the message can be
// traced to one check. Where the archive changes, the disk digest is often changed with it, to
// keep that check from hiding the one under test.
TEST_F(TemplateImporterTest, ReportsEachVerificationFailureWithItsMessage)
{
    const std::string disk = sampleDisk();
    const std::string archive = test::gzipMember(disk);
    // The digest has the right value and differs only in letter case, which shows that the
    // comparison is made on the exact text.
    const std::string upper = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }(sha256Hex(archive));
    test::MemberShape badTrailer;
    badTrailer.wrongCrc = true;
    const std::string archiveFailed = "模板压缩文件校验失败。";
    const std::string tooLong = "模板磁盘超过声明大小。";
    const std::string diskFailed = "解压后的模板磁盘校验失败。";

    struct Case {
        const char* name;
        test::TemplateSpec spec;
        std::string expected;
    };
    std::vector<Case> cases;
    // Takes the change as a generic callable and applies it to a fresh spec, so no case inherits
    // an edit from an earlier one.
    auto add = [&](const char* name, auto change, std::string expected) {
        test::TemplateSpec spec;
        spec.disk = disk;
        spec.archive = archive;
        change(spec);
        cases.push_back({name, spec, std::move(expected)});
    };
    add(
        "archive digest of another file", [](auto& s) { s.archiveSha256 = sha256Hex("x"); },
        archiveFailed);
    add(
        "archive digest in upper case", [&](auto& s) { s.archiveSha256 = upper; }, archiveFailed);
    // The output is 12 MiB + 1 byte against a declared 12 MiB. The disk digest is that of the
    // longer output, so only the length can be at fault.
    add(
        "output one byte longer",
        [&](auto& s) {
            s.archive = test::gzipMember(disk + "z");
            s.diskSha256 = sha256Hex(disk + "z");
        },
        tooLong);
    // Declares 2 MiB for an archive that unpacks to 12 MiB.
    add(
        "output far longer than declared", [&](auto& s) { s.diskBytes = 2 * MiB; }, tooLong);
    // One byte too few gets the general disk message, not the one about size. The digest matches
    // the shorter output, so a digest check alone would let it pass.
    add(
        "output one byte shorter",
        [&](auto& s) {
            s.archive = test::gzipMember(disk.substr(1));
            s.diskSha256 = sha256Hex(disk.substr(1));
        },
        diskFailed);
    // The bytes and their SHA-256 are right here, so the failure can come only from the checksum
    // that gzip keeps in its trailer.
    add(
        "a corrupt trailer whose output is right",
        [&](auto& s) { s.archive = test::gzipMember(disk, badTrailer); }, diskFailed);
    // A gzip trailer is a 4-byte CRC followed by a 4-byte length. Cutting four bytes removes just
    // the length, after the whole disk has already come out.
    add(
        "a truncated archive", [&](auto& s) { s.archive = archive.substr(0, archive.size() - 4); },
        diskFailed);
    add(
        "a wrong disk digest", [](auto& s) { s.diskSha256 = sha256Hex("x"); }, diskFailed);
    add(
        "a disk digest in upper case",
        [&](auto& s) {
            std::string digest = sha256Hex(disk);
            for (char& c : digest)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            s.diskSha256 = digest;
        },
        diskFailed);
    add(
        "an archive that is not gzip", [](auto& s) { s.archive = "plain"; }, diskFailed);
    // Growing the first member to 1 MiB pads it with zeros, and the second member begins exactly
    // at that offset. Together they hold the right disk, but data after padding must still be
    // refused, even when the padding and the next member arrive in separate reads.
    add(
        "a member after zero padding that ends where an input piece ends",
        [&](auto& s) {
            std::string first = test::gzipMember(disk.substr(0, 6 * MiB));
            first.resize(MiB, '\0');
            s.archive = first + test::gzipMember(disk.substr(6 * MiB));
        },
        diskFailed);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's files, so that none can be mistaken for part of this one.
        fs::remove_all(source);
        test::writeTemplate(source, c.spec);
        EXPECT_EQ(failure(), c.expected);
    }
}

// Goes one step further into the import each time: no manifest, then one cut off in the middle of
// a value, then a good one without its archive. The library exceptions must come through with
// their own types.
TEST_F(TemplateImporterTest, PassesOnFileAndJsonErrors)
{
    fs::create_directories(source);
    EXPECT_THROW(TemplateImporter::run(source, destination, smallBounds()), fs::filesystem_error);
    test::writeText(source / "manifest.json", "{\"format\": ");
    EXPECT_THROW(TemplateImporter::run(source, destination, smallBounds()),
                 nlohmann::json::exception);
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    test::writeTemplate(source, spec);
    fs::remove(source / "disk.raw.gz");
    EXPECT_THROW(TemplateImporter::run(source, destination, smallBounds()), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(destination));
}

// A FIFO where the manifest or the archive belongs would block the import where no stop reaches
// it; a link may lead anywhere; a huge manifest would be read whole. Each is refused at once.
// In a child with an alarm, so that a regression fails instead of hanging the suite.
TEST_F(TemplateImporterTest, RefusesAtOnceAManifestOrArchiveThatIsNoRegularFile)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    const std::string manifest = test::writeTemplate(source, spec);
    // Kept outside the template as the target of the link in the third case. The link then leads
    // to a good archive, so being a link is the only ground for refusal.
    fs::rename(source / "disk.raw.gz", folder / "archive.gz");
    const auto fifoAt = [](const fs::path& path) {
        // mkfifo fails with EEXIST on a path that is taken, so the old entry goes first.
        fs::remove(path);
        return ::mkfifo(path.c_str(), 0600) == 0;
    };
    struct Case {
        std::function<bool()> prepare;
        std::string expected;
    };
    // The order matters, as each case starts from the files the one before it left: the second has
    // to restore the manifest that the first replaced.
    const Case cases[] = {
        {[&] { return fifoAt(source / "manifest.json"); },
         "无法读取「" + (source / "manifest.json").string() + "」：它是命名管道，不是普通文件。"},
        {[&] {
             // The FIFO has to go before the text is written, since opening a FIFO for writing
             // waits for a reader.
             fs::remove(source / "manifest.json");
             test::writeText(source / "manifest.json", manifest);
             return fifoAt(source / "disk.raw.gz");
         },
         "无法读取「" + (source / "disk.raw.gz").string() + "」：它是命名管道，不是普通文件。"},
        {[&] {
             fs::remove(source / "disk.raw.gz");
             fs::create_symlink(folder / "archive.gz", source / "disk.raw.gz");
             return true;
         },
         "无法读取「" + (source / "disk.raw.gz").string() + "」：它是符号链接，不是普通文件。"},
        {[&] {
             // The padding value alone is 65536 characters, so with its key and the other members
             // the manifest is certain to be over the limit. It remains valid JSON, which leaves
             // size as the only reason to refuse it.
             spec.extraMembers = R"(,"padding":")" + std::string(65536, 'x') + "\"";
             test::writeTemplate(source, spec);
             return true;
         },
         "无法读取「" + (source / "manifest.json").string() +
             "」：它大于 65536 字节，不像是这里应有的文件。"},
    };
    int number = 0;
    for (const Case& c : cases) {
        ++number;
        ASSERT_TRUE(c.prepare()) << number;
        std::string message;
        // The alarm is set inside the child, so its signal ends that process and not the suite.
        // Exit code 0 means that the message matched.
        const int code = test::runInChild([&] {
            ::alarm(10);
            return failure() == c.expected ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << "case " << number << ": " << c.expected;
    }
}

// Given the manifest in hand and an archive to open, the import checks and writes exactly what
// it was given: the archive's descriptor is read for the digest and for the disk, so a file
// put in its place meanwhile is never seen, and the manifest in the folder is never read.
TEST_F(TemplateImporterTest, UsesTheManifestInHandAndTheOneDescriptorOfTheArchive)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    const std::string manifest = test::writeTemplate(source, spec);
    // Written after the good text was returned, so an import that read the folder's manifest would
    // meet a format it refuses.
    test::writeText(source / "manifest.json", "{\"format\": \"not this one\"}");
    // It is the same length as the real disk, so a mix-up would show in the content and not in the
    // size.
    test::writeText(folder / "other.gz", test::gzipMember(std::string(12 * MiB, 'z')));
    int opened = 0;
    TemplateImporter::run(
        manifest,
        [&] {
            ++opened;
            UniqueFd fd = openRegularFile(source / "disk.raw.gz", Links::refuse);
            // The rename replaces the name only: the open descriptor still refers to the first
            // archive. Opening the path a second time would get the other one.
            fs::rename(folder / "other.gz", source / "disk.raw.gz"); // swapped once it is open
            return fd;
        },
        destination, smallBounds());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(test::readText(destination / "disk.raw"), spec.disk);
    EXPECT_EQ(test::readText(destination / "template.json"), manifest);
}

// NFS and some FUSE file systems refuse RENAME_NOREPLACE with EINVAL.
TEST_F(TemplateImporterTest, MovesTheWorkspaceIntoPlaceWhereTheFileSystemRefusesTheNoReplaceFlag)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    test::writeTemplate(source, spec);
    // The refusal is set up in a child, which keeps it away from the other tests. The files are
    // checked afterwards by the parent.
    const int code = test::runInChild([&] {
        // The code 100 tells a refusal that could not be set up from a failed import.
        if (!test::refuseSystemCall(SYS_renameat2, EINVAL))
            return 100;
        TemplateImporter::run(source, destination, smallBounds());
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::readText(destination / "disk.raw"), spec.disk);
    // A single entry means that the other way of moving left no hidden folder behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), {}), 1);
}

// An import killed part-way leaves its hidden folder behind; the next import into the same
// parent removes it, with or without its lock file, and nothing else.
TEST_F(TemplateImporterTest, TheNextImportRemovesTheFoldersOfImportsThatDied)
{
    test::TemplateSpec spec;
    spec.disk = sampleDisk();
    test::writeTemplate(source, spec);
    const fs::path parent = destination.parent_path();
    // Matches on the prefix alone, so it also lists folders whose names merely look alike; it is
    // used before those are made.
    const auto importFolders = [&] {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(parent)) {
            if (entry.path().filename().string().rfind(".vela-import-", 0) == 0)
                folders.push_back(entry.path());
        }
        return folders;
    };

    // kill -9 once the import's folder and lock exist.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit whatever happens: returning would carry on with the test
    // in a second process and run the destructor of the folder they share.
    if (child == 0) {
        try {
            TemplateImporter::run(source, destination, smallBounds());
        } catch (...) {
        }
        ::_exit(0);
    }
    bool caught = false;
    // Polls at short intervals, because the kill has to land between the making of the lock file
    // and the move into place. The count bounds the wait if no lock is ever seen.
    for (int i = 0; i < 20000 && !caught; ++i) {
        for (const fs::path& folder : importFolders())
            caught = caught || fs::exists(folder / "import.lock");
        if (!caught)
            ::usleep(100);
    }
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone, and its hold on the lock with it, before the
    // next import judges the folder.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught) << "the import finished before it could be killed";
    ASSERT_FALSE(fs::exists(destination));
    ASSERT_EQ(importFolders().size(), 1u);
    const fs::path abandoned = importFolders().front();

    // A live import's folder (its lock held here), one without a lock file (a crash before
    // the file was made, or an import that removed it before its move), and folders that only
    // look alike.
    const fs::path live = parent / ".vela-import-0F0E0D0C-0B0A-4908-8706-050403020100";
    // It has a well-formed name and no lock file, so it must be removed.
    const fs::path lockless = parent / ".vela-import-00000000-1111-4222-8333-444444444444";
    const fs::path lookalike = parent / ".vela-import-not-a-uuid";
    for (const fs::path& folder : {live, lockless, lookalike})
        fs::create_directory(folder);
    test::writeText(live / "import.lock", "");
    // Nobody holds this lock, so the name is the only thing that protects the folder.
    test::writeText(lookalike / "import.lock", "");
    // flock locks belong to the open file description, so this one conflicts with a descriptor the
    // importer opens itself, even within one process. It has to stay open until the import below
    // has returned.
    const UniqueFd held(::open((live / "import.lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    TemplateImporter::run(source, destination, smallBounds());

    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(lockless));
    for (const fs::path& folder : {live, lookalike})
        EXPECT_TRUE(fs::exists(folder)) << folder;
    // The lock file belongs to the import and must not end up in the finished workspace.
    EXPECT_FALSE(fs::exists(destination / "import.lock"));
    EXPECT_EQ(test::readText(destination / "disk.raw"), spec.disk);
}

// The real bounds end to end: a 20 GiB disk that is "boot sector" and then zeros, in 320
// members of 64 MiB.
TEST_F(TemplateImporterTest, ImportsATwentyGiBDiskWithTheRealBounds)
{
    std::string zeros(64 * MiB, '\0');
    // Compressed once and appended 319 times below, so the test never holds 20 GiB. This has to
    // happen before the buffer gets its boot text.
    const std::string zeroMember = test::gzipMember(zeros);
    // The text is 11 characters long and replaces 11 zeros, so the member still unpacks to exactly
    // 64 MiB.
    zeros.replace(0, 11, "boot sector");
    std::string archive = test::gzipMember(zeros);
    for (int i = 1; i < 320; ++i)
        archive += zeroMember;
    test::TemplateSpec spec;
    spec.disk = "unused";
    spec.archive = archive;
    // The digest of those 20 GiB, worked out once with openssl dgst.
    spec.diskSha256 = "eb4cf139444efb1bc793eca3089513a298d8159ec40ec62636d7e4dc921510ce";
    spec.diskBytes = 20 * GiB;
    test::writeTemplate(source, spec);
    TemplateImporter::Options options;
    // Only the free space is made up, at exactly the least amount accepted; the size bounds stay
    // the real ones.
    options.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(20 * GiB); };

    TemplateImporter::run(source, destination, options);

    struct stat info {};
    ASSERT_EQ(::stat((destination / "disk.raw").c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 20 * GiB);
    // The 11 bytes of text make one 4 MiB piece worth writing, and the rest of the 20 GiB must
    // stay a hole.
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, 4 * MiB + 64 * 1024);
    EXPECT_EQ(test::readText(destination / "settings.json"),
              R"({"cpus":2,"memoryGiB":4,"diskGiB":20})");
}

// A stop ends the import at once wherever it is (before it starts, or inside the unpacking
// of a disk that would take seconds) and leaves nothing at or beside the destination.
TEST_F(TemplateImporterTest, AStopEndsTheImportAtOnceLeavingNothingBehind)
{
    // 8 GiB of zeros in 128 members: seconds of inflating and hashing.
    const std::string zeroMember = test::gzipMember(std::string(64 * MiB, '\0'));
    test::TemplateSpec spec;
    spec.disk = "unused";
    for (int i = 0; i < 128; ++i)
        spec.archive += zeroMember;
    // 128 times 64 MiB is 8 GiB. That is over the usual 64 MiB bound, hence the raised maximum
    // below; without it the import would be refused before there was anything to stop.
    spec.diskBytes = 8 * GiB;
    test::writeTemplate(source, spec);
    TemplateImporter::Options options = smallBounds();
    options.maximumDiskBytes = 8 * GiB;

    // A token already stopped when the call begins must raise the cancellation too, instead of
    // letting the import run.
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(TemplateImporter::run(source, destination, options, before.get_token()),
                 CancellationError);

    std::stop_source stop;
    // Carries the exception out of the thread, where letting it escape would terminate the
    // program. It is read only after the join, so it needs no lock.
    std::exception_ptr error;
    std::thread import([&] {
        try {
            TemplateImporter::run(source, destination, options, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Stopped once the disk is being unpacked.
    const auto unpacking = [&] {
        for (const auto& entry : fs::directory_iterator(destination.parent_path()))
            if (fs::exists(entry.path() / "disk.raw"))
                return true;
        return false;
    };
    // Waits at least 10 seconds in total before giving up, with 500 microseconds between looks.
    for (int i = 0; i < 20000 && !unpacking(); ++i)
        ::usleep(500);
    // Taken before the request, so the measured time covers the whole reaction, including the
    // clean-up and the end of the thread.
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    import.join();
    const auto took = std::chrono::steady_clock::now() - stoppedAt;

    // An empty pointer means that the import ran to its end; rethrowing it would not be valid, so
    // the test has to stop here.
    ASSERT_TRUE(error) << "the import finished before the stop";
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_LT(took, std::chrono::seconds(2)); // a generous bound: a piece or two of work
    EXPECT_TRUE(fs::is_empty(destination.parent_path()));
}

} // namespace
} // namespace halcyon
