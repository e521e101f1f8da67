/*
 * Creates sparse disk files and checks their size, mode and space, and that a failed attempt
 * leaves nothing behind. Failures come in two kinds: false where no new file can be made at the
 * path, and a filesystem_error naming the disk when the size is refused.
 */
#include "core/workspace/SparseDisk.h"

#include "support/TemporaryDirectory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory iterator has no fixed order.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

TEST(SparseDiskTest, MakesAPrivateFileOfTheSizeThatTakesNoSpace)
{
    test::TemporaryDirectory folder;
    // Under this mask a file created with 0600 gets only 0400, so the mode has to be set apart
    // from creation. The mask applies to the whole process and is put back before an assertion can
    // leave the test.
    const mode_t previous = ::umask(0277); // would leave the owner only reading
    const bool made = createSparseDisk(folder / "disk.raw", 40ULL << 30);
    ::umask(previous);
    ASSERT_TRUE(made);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "disk.raw").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 40ULL << 30);
    // On Linux a block here is 512 bytes, so 40 GiB must take less than 32 KiB.
    EXPECT_LT(info.st_blocks, 64);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"disk.raw"});
}

TEST(SparseDiskTest, RefusesWhereItCannotMakeANewFileAndLeavesNothing)
{
    test::TemporaryDirectory folder;
    test::writeText(folder / "disk.raw", "mine");
    EXPECT_FALSE(createSparseDisk(folder / "disk.raw", 1 << 20));
    EXPECT_EQ(test::readText(folder / "disk.raw"), "mine");
    // A check that follows links would find nothing here, yet the name is taken.
    fs::create_symlink("nowhere", folder / "dangling");
    EXPECT_FALSE(createSparseDisk(folder / "dangling", 1 << 20));
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"dangling", "disk.raw"}));

    EXPECT_FALSE(createSparseDisk(folder / "missing" / "disk.raw", 1 << 20));
    EXPECT_FALSE(createSparseDisk(folder / "disk.raw" / "disk.raw", 1 << 20)); // not a folder
}

TEST(SparseDiskTest, ASizeTheFileSystemRefusesNamesTheDiskAndLeavesNothing)
{
    test::TemporaryDirectory folder;
    try {
        // One more than the largest signed 64-bit file offset.
        std::ignore = createSparseDisk(folder / "disk.raw", 1ULL << 63);
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), folder / "disk.raw");
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

} // namespace
} // namespace halcyon
