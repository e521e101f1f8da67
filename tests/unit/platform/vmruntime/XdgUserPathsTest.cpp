/*
 * Checks how user folders are found from environment variables and that the process keeps what it
 * found. The first two tests hand findUserPaths a lookup built by only(), so their variables come
 * from a fixed map. The last one changes the real environment and compares the process-wide
 * accessors with UserPaths::current().
 */
#include "platform/linux/vmruntime/XdgUserPaths.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::platform {
namespace {

namespace fs = std::filesystem;

// The returned lookup owns the map, so it may outlive this call. A name not listed gives nullopt,
// which differs from a listed but empty value such as XDG_CACHE_HOME below.
UserPaths::Environment only(std::map<std::string, std::string, std::less<>> variables)
{
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        if (const auto found = variables.find(name); found != variables.end())
            return found->second;
        return std::nullopt;
    };
}

TEST(XdgUserPaths, TakesTheAbsoluteFoldersTheEnvironmentNamesAndFallsBackBelowHome)
{
    // Named in both lookups, so neither needs the runtime folder that the next test expects to be
    // made.
    test::TemporaryDirectory runtime;
    const UserPaths named = findUserPaths(only({{"HOME", "/home/u"},
                                                {"XDG_DATA_HOME", "/data"},
                                                {"XDG_CACHE_HOME", "/cache"},
                                                {"XDG_CONFIG_HOME", "/config"},
                                                {"XDG_RUNTIME_DIR", runtime.path().string()},
                                                {"TMPDIR", "/scratch"}}));
    EXPECT_EQ(named.applicationSupport, "/data");
    EXPECT_EQ(named.caches, "/cache");
    EXPECT_EQ(named.config, "/config");
    EXPECT_EQ(named.runtime, runtime.path());
    EXPECT_EQ(named.temporary, "/scratch");

    // Relative and empty values are not folders of the rules: as if unset.
    const UserPaths fallen = findUserPaths(only({{"HOME", "/home/u"},
                                                 {"XDG_DATA_HOME", "data"},
                                                 {"XDG_CACHE_HOME", ""},
                                                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                                                 {"TMPDIR", "tmp"}}));
    EXPECT_EQ(fallen.applicationSupport, "/home/u/.local/share");
    EXPECT_EQ(fallen.caches, "/home/u/.cache");
    EXPECT_EQ(fallen.config, "/home/u/.config");
    EXPECT_EQ(fallen.temporary, "/tmp");
}

TEST(XdgUserPaths, WithoutARuntimeFolderMakesAPrivateOneInTheTemporaryFolder)
{
    test::TemporaryDirectory shared;
    // The effective user id is part of the name, so users sharing one temporary folder get
    // different paths.
    const fs::path own = shared / ("kelda-halcyon-" + std::to_string(::geteuid()));
    const UserPaths paths = findUserPaths(only({{"HOME", "/home/u"}, {"TMPDIR", shared.path()}}));
    EXPECT_EQ(paths.runtime, own);
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits; 0700 leaves group and others no access.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The folders are the entry's: a change of the environment later reaches nobody below it.
TEST(XdgUserPaths, TheProcessKeepsTheFoldersItsEntryFound)
{
    // Must be read before the variables change, or there would be nothing earlier to compare with.
    const UserPaths before = UserPaths::current();
    test::TemporaryDirectory elsewhere;
    {
        test::ScopedEnvironment environment;
        environment.set("XDG_RUNTIME_DIR", elsewhere.path().string());
        environment.set("XDG_CACHE_HOME", elsewhere.path().string());
        EXPECT_EQ(runtimeDirectory(), before.runtime);
        EXPECT_EQ(cachesDirectory(), before.caches);
    }
}

} // namespace
} // namespace halcyon::platform
