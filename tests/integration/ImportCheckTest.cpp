/*
 * Runs the built application and the operator tool as child processes and judges them by exit
 * code, exact output and the files they leave. One test packs a sparse disk, imports it and
 * compares the result with the source, then repeats the import to see it refused. The other makes
 * a key, signs a feed and verifies it with the right key, with a wrong one and as the wrong kind
 * of release. Each run writes its output to files in the test's temporary folder, which are read
 * back before the next run uses the same names.
 */
#include "core/common/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;

// The built programs, found beside this test in the build tree.
fs::path builtProgram(const fs::path& relative)
{
    // The link names this test's own executable. The first parent_path() drops the file name and
    // the next two drop two folders, so /b/tests/integration/t gives /b. Moving the test to
    // another depth in the build tree breaks this.
    const fs::path build =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    return build / relative;
}

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with its output captured in files of folder.
Finished run(const std::vector<std::string>& arguments, const fs::path& folder)
{
    const fs::path outPath = folder / "stdout.txt";
    const fs::path errPath = folder / "stderr.txt";
    Finished result;
    // The exit code comes first: the files are complete only once the program has ended.
    result.status = test::exitCodeOf(test::startProgram(arguments, outPath, errPath));
    result.out = test::readText(outPath);
    result.err = test::readText(errPath);
    return result;
}

// Overwrites bytes in an existing file; it neither creates nor truncates one. A short write counts
// as a failure. The assertions leave only this function, so the caller goes on after one fails.
void writeAt(const fs::path& path, std::uint64_t offset, const std::string& data)
{
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(data.size()));
}

std::string readAt(const fs::path& path, std::uint64_t offset, std::size_t length)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string data(length, '\0');
    const ssize_t n = ::pread(fd.get(), data.data(), length, static_cast<off_t>(offset));
    // A failed open or read gives an empty string and a read past the end a shorter one, so the
    // caller's comparison fails in either case.
    data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return data;
}

// A 20 GiB sparse raw disk with data at its start, in its middle and at its very end, packed
// with the operator tool and imported by the application's own self-check.
TEST(ImportCheckTest, ImportsAPackedTwentyGiBTemplateAndRefusesToImportItTwice)
{
    const fs::path app = builtProgram("src/desktop/kelda-halcyon");
    const fs::path tool = builtProgram("tools/kelda-template/kelda-template");
    ASSERT_TRUE(fs::exists(app) && fs::exists(tool)) << "build kelda-halcyon and kelda-template";

    const test::TemporaryDirectory folder;
    const fs::path raw = folder / "disk.img";
    test::writeText(raw, "");
    // Growing the empty file leaves a hole, so the 20 GiB take almost no space and read as zeros.
    fs::resize_file(raw, 20 * GiB);
    std::string text;
    // Each line carries its own offset, 0 then 27 and so on, so a block restored to the wrong
    // place does not compare equal. The text ends with a whole line, slightly past 3 MiB.
    while (text.size() < 3 * MiB)
        text += "workspace template block " + std::to_string(text.size()) + "\n";
    writeAt(raw, 0, text);
    // 12345 keeps the data off any round boundary, so zeros come before it within the same block.
    writeAt(raw, 10 * GiB + 12345, text.substr(0, MiB));
    // The seven bytes end exactly at the disk's last byte, which reveals a final piece that is
    // dropped or cut short.
    writeAt(raw, 20 * GiB - 7, "the end");

    const fs::path templateFolder = folder / "template";
    const Finished pack =
        run({tool.string(), "pack", raw.string(), templateFolder.string()}, folder.path());
    ASSERT_EQ(pack.status, 0) << pack.err;

    const fs::path destination = folder / "workspaces" / "imported";
    // Only the parent is made: the destination itself must not exist yet, or the import is refused
    // as in the second run below.
    fs::create_directories(destination.parent_path());
    const Finished check = run(
        {app.string(), "--check-template-import", templateFolder.string(), destination.string()},
        folder.path());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "PASS: template archive and disk checksums; imported a new workspace\n");
    EXPECT_EQ(check.err, "");

    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask removes the file type and keeps the permission bits along with set-id and sticky,
    // so the folder must be open to its owner and to nobody else.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const fs::path disk = destination / "disk.raw";
    ASSERT_EQ(::stat(disk.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The length includes holes, so it must be the full 21474836480 bytes however few blocks are
    // allocated. The next check looks at the allocation, which stat counts in units of 512 bytes.
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 20 * GiB);
    // Three 4 MiB pieces hold data (one at the start, the middle one straddles two pieces
    // at most, and the last): the zero runs take no space.
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, 16 * MiB);
    EXPECT_EQ(readAt(disk, 0, text.size()), text);
    EXPECT_EQ(readAt(disk, 10 * GiB + 12345, MiB), text.substr(0, MiB));
    EXPECT_EQ(readAt(disk, 20 * GiB - 7, 7), "the end");
    EXPECT_EQ(test::readText(destination / "settings.json"),
              R"({"cpus":2,"memoryGiB":4,"diskGiB":20})");
    // The manifest is kept byte for byte under another name.
    EXPECT_EQ(test::readText(destination / "template.json"),
              test::readText(templateFolder / "manifest.json"));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(destination))
        entries.push_back(entry.path().filename().string());
    // Directory order is unspecified, hence the sort. Comparing the full list also shows that no
    // temporary file stays behind.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"disk.raw", "settings.json", "template.json"}));

    const Finished again = run(
        {app.string(), "--check-template-import", templateFolder.string(), destination.string()},
        folder.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "FAIL: 目标目录已存在；不会覆盖已有虚拟机。\n");
    // The refused import must leave no half-made folder beside the first one.
    for (const auto& entry : fs::directory_iterator(destination.parent_path()))
        EXPECT_EQ(entry.path().filename(), "imported");
}

// The operator tool's publishing round trip: a fresh key, a signed template feed, verification
// with the right key and with another one.
TEST(KeldaTemplateToolTest, SignsAFeedThatVerifiesOnlyWithItsOwnKey)
{
    const fs::path tool = builtProgram("tools/kelda-template/kelda-template");
    ASSERT_TRUE(fs::exists(tool)) << "build kelda-template";
    const test::TemporaryDirectory folder;
    const fs::path key = folder / "feed.key";

    const Finished keygen = run({tool.string(), "keygen", key.string()}, folder.path());
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    ASSERT_EQ(keygen.out.size(), 44u); // 43 characters and a line feed
    // Drops the line feed so that the key can be passed as an argument.
    const std::string publicKey = keygen.out.substr(0, 43);
    EXPECT_EQ(publicKey.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(run({tool.string(), "keygen", key.string()}, folder.path()).status, 1)
        << "an existing key is never replaced";

    test::writeText(folder / "payload.json",
                    R"({"platform":"linux-arm64","version":"7","url":"https://dl.example.cn/t.gz",)"
                    R"("size":9,"manifest":{"format":"vela-template-v1","architecture":"arm64",)"
                    R"("archive_sha256":")" +
                        std::string(64, 'c') + R"(","disk_sha256":"d","disk_bytes":21474836480}})");
    const Finished sign =
        run({tool.string(), "sign", "--key", key.string(), (folder / "payload.json").string()},
            folder.path());
    ASSERT_EQ(sign.status, 0) << sign.err;
    // The signed feed goes to standard output, so the test saves it for the verify runs.
    test::writeText(folder / "feed.json", sign.out);

    const Finished verified =
        run({tool.string(), "verify", "--key", publicKey, (folder / "feed.json").string()},
            folder.path());
    EXPECT_EQ(verified.status, 0) << verified.err;
    // The payload has no space after the colon but the expected text has one: verify prints the
    // release formatted anew, not as it was signed.
    EXPECT_NE(verified.out.find("\"version\": \"7\""), std::string::npos) << verified.out;

    const Finished other =
        run({tool.string(), "keygen", (folder / "other.key").string()}, folder.path());
    // The second key is well formed, so the exact message below shows that the signature was
    // refused and not the key's format.
    const Finished refused = run({tool.string(), "verify", "--key", other.out.substr(0, 43),
                                  (folder / "feed.json").string(), "--template"},
                                 folder.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "模板信息签名无效，已忽略。\n");
    // The key is the right one here, so the failure comes from the kind of release asked for.
    const Finished asUpdate = run(
        {tool.string(), "verify", "--key", publicKey, (folder / "feed.json").string(), "--update"},
        folder.path());
    EXPECT_EQ(asUpdate.status, 1); // a template release lacks the update release's members
}

} // namespace
} // namespace halcyon
