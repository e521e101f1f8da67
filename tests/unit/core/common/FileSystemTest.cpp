/*
 * Exercises reading, atomic writing, private folder creation and no-replace renaming on real files
 * in fresh temporary folders, then the wording that describeError gives to errors. Refusals are
 * compared with exact Chinese messages, so a change of wording breaks these tests too. Cases that
 * could hang, or that need a system call refused, run in a child process and come back as a
 * number: 0 for success, otherwise the step that failed. The rename checks are one function run
 * twice, once plainly and once with renameat2 refused.
 */
#include "core/common/FileSystem.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace halcyon {
namespace {

// Follows links, since it uses stat. The mask drops the file type bits, so the result compares
// directly with values such as 0600. A failed stat is reported without ending the test, and the
// zeroed info then gives mode 0.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(FileSystem, AtomicWriteReplacesContentAndLeavesNoTemporaryFile)
{
    test::TemporaryDirectory dir;
    const auto file = dir / "settings.json";
    writeFileAtomically(file, "first");
    // The second write meets an existing file, so replacement is covered as well as creation.
    writeFileAtomically(file, "second");
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    // Only settings.json may remain; a temporary file left beside it would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileSystem, FailedAtomicWriteKeepsTheOldFile)
{
    test::TemporaryDirectory dir;
    const auto file = dir / "settings.json";
    writeFileAtomically(file, "old");
    // A directory cannot be replaced by a file: the rename fails.
    std::filesystem::create_directory(dir / "sub");
    EXPECT_THROW(writeFileAtomically(dir / "sub", "x"), std::filesystem::filesystem_error);
    EXPECT_EQ(readFile(file), "old");
    // The two entries are settings.json and sub. A temporary file left by the failed write would
    // be a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(FileSystem, CreatesPrivateDirectoriesWithParentsAndAcceptsExistingOnes)
{
    test::TemporaryDirectory dir;
    const auto deep = dir / "a" / "b" / "c";
    createPrivateDirectories(deep);
    // The whole chain exists by now, and the repeated call must not throw.
    createPrivateDirectories(deep);
    // A parent made on the way must be private too, not just the last folder.
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    test::writeText(dir / "file", "");
    // A regular file stands where a parent folder is needed, so the path cannot be made.
    EXPECT_THROW(createPrivateDirectories(dir / "file" / "x"), std::filesystem::filesystem_error);
}

// Where a regular file belongs, anything else is refused at once, never waited on (a FIFO with
// no writer would block the open, /dev/zero would be read without end). In a child with an
// alarm, so that a regression fails instead of hanging the suite.
TEST(FileSystem, ReadFileRefusesAtOnceWhatIsNoRegularFile)
{
    namespace fs = std::filesystem;
    test::TemporaryDirectory dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_symlink("/dev/zero", dir / "link-to-zero");
    fs::create_directory(dir / "folder");
    // Binding is enough to create the socket's entry in the folder; nothing has to listen or
    // connect.
    const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);

    const std::pair<const char*, const char*> cases[] = {
        {"fifo", "命名管道"}, {"link-to-fifo", "命名管道"}, {"link-to-zero", "设备"},
        {"folder", "文件夹"}, {"socket", "套接字"},
    };
    // The result names the failing case: 1 to 5 if that entry was read without an error, 11 to 15
    // if its message was wrong, 20 or 21 for the link check. For example, 13 means that
    // link-to-zero was refused with another text.
    const int failed = test::runInChild([&] {
        ::alarm(10);
        int number = 0;
        for (const auto& [name, kind] : cases) {
            ++number;
            try {
                readFile(dir / name);
                return number;
            } catch (const fs::filesystem_error& error) {
                const std::string text = describeError(error);
                if (text !=
                    "无法读取「" + (dir / name).string() + "」：它是" + kind + "，不是普通文件。")
                    return 10 + number;
            }
        }
        try { // links refused where none is to be followed
            openRegularFile(dir / "link-to-zero", Links::refuse);
            return 20;
        } catch (const fs::filesystem_error& error) {
            // This is ELOOP, which open gives for a link under O_NOFOLLOW. Any other code means
            // the refusal had a different reason than the link itself.
            if (error.code() != std::errc::too_many_symbolic_link_levels)
                return 21;
        }
        return 0;
    });
    EXPECT_EQ(failed, 0);
}

TEST(FileSystem, ReadFileRefusesAFileLargerThanItsBound)
{
    test::TemporaryDirectory dir;
    test::writeText(dir / "record", std::string(100, 'x'));
    // The bound is inclusive: 100 bytes pass a bound of 100 and are refused by one of 99.
    EXPECT_EQ(readFile(dir / "record", 100).size(), 100U);
    try {
        readFile(dir / "record", 99);
        FAIL();
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
        EXPECT_EQ(describeError(error), "无法读取「" + (dir / "record").string() +
                                            "」：它大于 99 字节，不像是这里应有的文件。");
    }
    // A file that tells no size (as /proc's do) is stopped as its content passes the bound.
    EXPECT_THROW(readFile("/proc/self/maps", 16), FileRefusedError);
    // A reported size of 0 must not be taken for an empty file: the content still has to be read.
    EXPECT_FALSE(readFile("/proc/self/maps").empty());
}

// A name is written as a new file: a link planted there is replaced, its target left alone.
TEST(FileSystem, WriteFileReplacesALinkInsteadOfWritingThroughIt)
{
    test::TemporaryDirectory dir;
    test::writeText(dir / "private", "secret");
    ::chmod((dir / "private").c_str(), 0600);
    std::filesystem::create_symlink(dir / "private", dir / "manifest.json");
    writeFile(dir / "manifest.json", "manifest");
    EXPECT_EQ(test::readText(dir / "private"), "secret");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "manifest.json"));
    EXPECT_EQ(test::readText(dir / "manifest.json"), "manifest");
    // modeOf follows links, but the name was just shown to be none, so this is the mode of the new
    // file itself.
    EXPECT_EQ(modeOf(dir / "manifest.json"), 0600u);
}

TEST(ErrorDescription, GivesChineseDescriptionsForEveryKindOfError)
{
    EXPECT_EQ(describeError(SettingsError("消息。")), "消息。");
    EXPECT_EQ(describeError(ServiceError("服务。")), "服务。");
    EXPECT_EQ(describeError(DomainError("SelfCheck", 2)), "操作无法完成。（“SelfCheck”错误2。）");

    test::TemporaryDirectory dir;
    try {
        readFile(dir / "missing.json");
        FAIL();
    } catch (const std::exception& e) {
        const std::string text = describeError(e);
        EXPECT_NE(text.find("没有那个文件或目录"), std::string::npos) << text;
        EXPECT_NE(text.find("missing.json"), std::string::npos) << text;
    }
    try {
        // The unclosed object makes parse throw. Assigning to std::ignore discards the result on
        // purpose.
        std::ignore = nlohmann::json::parse("{");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(describeError(e), "未能读取数据，因为它的格式不正确。");
    }
    // A null exception_ptr must not be rethrown, so it needs an answer of its own.
    EXPECT_EQ(describeError(std::exception_ptr()), "未知错误。");
}

} // namespace
} // namespace halcyon

namespace halcyon {
namespace {

// Checks renameNoReplace in a fresh folder; 0 when every case holds, else the number of the
// first one that failed (the test may run in a child process, so it reports by number).
int renameNoReplaceCases()
{
    namespace fs = std::filesystem;
    const test::TemporaryDirectory dir;
    // True only if the rename throws file_exists and the source is still in place. A rename that
    // succeeds, or fails with another code, gives false.
    const auto refused = [](const fs::path& from, const fs::path& to) {
        try {
            renameNoReplace(from, to);
        } catch (const fs::filesystem_error& error) {
            return error.code() == std::errc::file_exists && fs::exists(from);
        }
        return false;
    };
    fs::create_directories(dir / "staging" / "inner");
    test::writeText(dir / "staging" / "disk.raw", "disk");
    test::writeText(dir / "file", "file");
    test::writeText(dir / "taken-by-file", "keep");
    // An ordinary rename may replace an empty folder with another folder, so this name tests the
    // no-replace promise itself.
    fs::create_directory(dir / "taken-by-empty-folder");
    fs::create_directories(dir / "taken-by-folder" / "x");
    // A check that follows links would call this name free, although the link occupies it.
    fs::create_symlink(dir / "nowhere", dir / "taken-by-dangling-link");

    int failed = 0;
    for (const char* taken :
         {"taken-by-file", "taken-by-empty-folder", "taken-by-folder", "taken-by-dangling-link"}) {
        // Counted before the checks, so the result is 1 to 4 in list order; 3, for example, stands
        // for taken-by-folder. Each name is tried with a folder and with a file as the source.
        ++failed;
        if (!refused(dir / "staging", dir / taken) || !refused(dir / "file", dir / taken))
            return failed;
    }
    // A refusal must also leave the target as it was. Had something been written through the
    // dangling link, nowhere would exist.
    if (test::readText(dir / "taken-by-file") != "keep" || fs::exists(dir / "nowhere") ||
        !fs::is_empty(dir / "taken-by-empty-folder"))
        return 10;
    renameNoReplace(dir / "staging", dir / "workspace");
    if (fs::exists(dir / "staging") || test::readText(dir / "workspace" / "disk.raw") != "disk" ||
        !fs::is_directory(dir / "workspace" / "inner"))
        return 11;
    renameNoReplace(dir / "file", dir / "moved");
    if (fs::exists(dir / "file") || test::readText(dir / "moved") != "file")
        return 12;
    return 0;
}

TEST(FileSystem, RenameNoReplaceMovesOnlyToAFreeName)
{
    EXPECT_EQ(renameNoReplaceCases(), 0);
}

// NFS and some FUSE file systems refuse the RENAME_NOREPLACE flag with EINVAL.
TEST(FileSystem, RenameNoReplaceKeepsItsPromiseWhereTheFlagIsRefused)
{
    const int failedCase = test::runInChild([] {
        // 100 lies outside the numbers renameNoReplaceCases returns, so a failed setup is not
        // mistaken for a failed case.
        if (!test::refuseSystemCall(SYS_renameat2, EINVAL))
            return 100;
        return renameNoReplaceCases();
    });
    EXPECT_EQ(failedCase, 0);
}

} // namespace
} // namespace halcyon
