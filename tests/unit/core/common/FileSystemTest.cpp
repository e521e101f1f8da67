/*
 * Checks file writing, private directories, error texts and renaming without replacement against a
 * real temporary folder. Besides the result of a call, the tests look at what it leaves behind:
 * permissions, the number of directory entries and the untouched source or target. The rename
 * cases live in one function that runs twice, once in this process and once in a child where the
 * system call is refused.
 */
#include "core/common/FileSystem.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace halcyon {
namespace {

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits, so the result compares directly with values such as 0600.
    return info.st_mode & 0777;
}

TEST(FileSystem, AtomicWriteReplacesContentAndLeavesNoTemporaryFile)
{
    test::TemporaryDirectory dir;
    const auto file = dir / "settings.json";
    writeFileAtomically(file, "first");
    writeFileAtomically(file, "second");
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    // The one entry is the target itself; a temporary file left behind would make two.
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
    // The two entries are settings.json and sub, so the failed write removed its temporary file as
    // well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(FileSystem, CreatesPrivateDirectoriesWithParentsAndAcceptsExistingOnes)
{
    test::TemporaryDirectory dir;
    const auto deep = dir / "a" / "b" / "c";
    createPrivateDirectories(deep);
    // The second call finds the whole path in place and must not throw.
    createPrivateDirectories(deep);
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    // A regular file stands where a parent directory is needed.
    test::writeText(dir / "file", "");
    EXPECT_THROW(createPrivateDirectories(dir / "file" / "x"), std::filesystem::filesystem_error);
}

TEST(ErrorDescription, GivesChineseDescriptionsForEveryKindOfError)
{
    EXPECT_EQ(describeError(SettingsError("消息。")), "消息。");
    EXPECT_EQ(describeError(ServiceError("服务。")), "服务。");
    EXPECT_EQ(describeError(DomainError("SelfCheck", 2)), "操作无法完成。（“SelfCheck”错误2。）");

    // A failed system call is described by the system's own message in Chinese together with the
    // file's name.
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
        std::ignore = nlohmann::json::parse("{");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(describeError(e), "未能读取数据，因为它的格式不正确。");
    }
    // A null exception pointer holds nothing to rethrow, so it gets a fixed text.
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
    // A refusal needs both the file_exists code and a source that is still there. Another
    // filesystem error, or a rename that succeeds, gives false.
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
    // Four ways a name can be taken. The dangling link matters because fs::exists follows links
    // and would call that name free.
    test::writeText(dir / "taken-by-file", "keep");
    fs::create_directory(dir / "taken-by-empty-folder");
    fs::create_directories(dir / "taken-by-folder" / "x");
    fs::create_symlink(dir / "nowhere", dir / "taken-by-dangling-link");

    int failed = 0;
    for (const char* taken :
         {"taken-by-file", "taken-by-empty-folder", "taken-by-folder", "taken-by-dangling-link"}) {
        // Counted before the check, so the result is the position in the list: 3 means
        // taken-by-folder. The later checks use 10 to 12 to stay distinct.
        ++failed;
        // Both a folder and a file are tried, since a plain rename lets a folder replace an empty
        // folder and a file replace a file or a link.
        if (!refused(dir / "staging", dir / taken) || !refused(dir / "file", dir / taken))
            return failed;
    }
    // The refused attempts must not have changed the targets, nor created the file the dangling
    // link points to.
    if (test::readText(dir / "taken-by-file") != "keep" || fs::exists(dir / "nowhere") ||
        !fs::is_empty(dir / "taken-by-empty-folder"))
        return 10;
    // Now the free names: the source must vanish and its content arrive whole, nested folder
    // included.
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
    // Runs in a child so that the refused system call does not affect the other tests in this
    // process. The result 100 says the refusal could not be set up, which none of the case numbers
    // use.
    const int failedCase = test::runInChild([] {
        if (!test::refuseSystemCall(SYS_renameat2, EINVAL))
            return 100;
        return renameNoReplaceCases();
    });
    EXPECT_EQ(failedCase, 0);
}

} // namespace
} // namespace halcyon
