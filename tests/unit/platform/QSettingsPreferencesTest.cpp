/*
 * Checks that saving a preference leaves the settings folder at mode 0700 and its file at 0600,
 * both when they are newly created and when they already exist with wider modes, and that the
 * stored text survives.
 */
#include "platform/linux/QSettingsPreferences.h"

#include "platform/UserPaths.h"
#include "support/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The test main gives the process a private configuration folder of its own.
TEST(QSettingsPreferencesTest, KeepsItsFolderAndFileToTheUserAlsoWhereTheyWereOpen)
{
    const fs::path folder = platform::configDirectory() / "KeldaHalcyon";
    const fs::path file = folder / "KeldaHalcyon.ini";
    // Under this mask new folders and files would ordinarily get 0755 and 0644, so the private
    // modes cannot come from the process's mask.
    const mode_t umask = ::umask(022);
    platform::QSettingsPreferences preferences;
    std::error_code ignored;
    // The preferences object already exists here, so the first save has to create the folder
    // itself.
    fs::remove_all(folder, ignored);
    preferences.setString("workspaceDirectory", "/home/user/工作台");
    EXPECT_EQ(modeOf(folder), 0700U);
    EXPECT_EQ(modeOf(file), 0600U);

    // As an older version left them.
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(file, fs::perms(0644));
    preferences.setString("updateChannel", "test");
    EXPECT_EQ(modeOf(folder), 0700U);
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(preferences.string("workspaceDirectory"), "/home/user/工作台");
    EXPECT_EQ(preferences.string("updateChannel"), "test");
    ::umask(umask);
}

} // namespace
} // namespace halcyon::test
