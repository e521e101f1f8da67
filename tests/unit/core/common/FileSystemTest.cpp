#include "core/common/FileSystem.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace halcyon {
namespace {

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
    writeFileAtomically(file, "second");
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(FileSystem, CreatesPrivateDirectoriesWithParentsAndAcceptsExistingOnes)
{
    test::TemporaryDirectory dir;
    const auto deep = dir / "a" / "b" / "c";
    createPrivateDirectories(deep);
    createPrivateDirectories(deep);
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    test::writeText(dir / "file", "");
    EXPECT_THROW(createPrivateDirectories(dir / "file" / "x"), std::filesystem::filesystem_error);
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
        std::ignore = nlohmann::json::parse("{");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(describeError(e), "未能读取数据，因为它的格式不正确。");
    }
    EXPECT_EQ(describeError(std::exception_ptr()), "未知错误。");
}

} // namespace
} // namespace halcyon
