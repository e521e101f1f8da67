#include "desktop/controller/WorkspaceStore.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/desktop/Fakes.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

class WorkspaceStoreTest : public testing::Test {
protected:
    fs::path workspace(const std::string& name, const VMSettings& settings = {2, 4, 40}) const
    {
        fs::path path = root / name;
        fs::create_directories(path);
        writeText(path / "disk.raw", "disk");
        writeText(path / "settings.json", settings.toJson());
        return path;
    }

    TemporaryDirectory root;
    FakeHostInfo host{8, 16ULL << 30};
    FakePreferences preferences;
    // Declared last because members are built in order and the store is constructed from both
    // preferences and root.
    WorkspaceStore store{preferences, root / "default"};
};

TEST_F(WorkspaceStoreTest, ChoosesTheGivenThenTheRememberedThenTheDefaultDirectory)
{
    EXPECT_EQ(store.choose(std::nullopt).directory, root / "default");
    EXPECT_FALSE(store.choose(std::nullopt).remembered);
    preferences.values["workspaceDirectory"] = (root / "remembered").string();
    EXPECT_EQ(store.choose(std::nullopt).directory, root / "remembered");
    EXPECT_TRUE(store.choose(std::nullopt).remembered);
    EXPECT_EQ(store.choose(root / "given").directory, root / "given");
    EXPECT_FALSE(store.choose(root / "given").remembered);
}

TEST_F(WorkspaceStoreTest, LoadsCreatesPrivatelyAndNeverRecreatesARememberedDirectory)
{
    // A new folder that was not remembered is created, and the empty result says it holds no
    // settings yet.
    EXPECT_FALSE(WorkspaceStore::load({root / "new", false}));
    struct stat info {};
    ASSERT_EQ(::stat((root / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    EXPECT_EQ(WorkspaceStore::load({workspace("old", {3, 6, 64}), true}), VMSettings(3, 6, 64));

    // With the remembered flag set, a missing folder is an error, so a moved workspace is not
    // silently replaced by an empty one.
    EXPECT_THROW(WorkspaceStore::load({root / "moved", true}), SettingsError);
    EXPECT_FALSE(fs::exists(root / "moved"));
}

// A remembered workspace behind a link that leads nowhere (a disk not mounted) has gone like a
// moved one: nothing is made there, and the message says how to choose it again.
TEST_F(WorkspaceStoreTest, ARememberedLinkThatLeadsNowhereIsAMissingWorkspace)
{
    fs::create_symlink(root / "unmounted" / "workspace", root / "linked");
    try {
        WorkspaceStore::load({root / "linked", true});
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.message(), WorkspaceLock::missingDirectory);
    }
    EXPECT_FALSE(fs::exists(root / "unmounted"));
}

// A settings file that cannot be read fails the load at once, whatever it is (a FIFO would
// block the main thread, /dev/zero would be read without end), and is kept under another name
// so that the defaults written later do not replace it. In a child with an alarm, so that a
// regression fails instead of hanging the suite.
TEST_F(WorkspaceStoreTest, ASettingsFileThatCannotBeReadIsKeptAsideAndRefusedAtOnce)
{
    const auto brokenCopies = [](const fs::path& folder) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("settings.json.broken-", 0) == 0)
                found.push_back(entry.path());
        return found;
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"corrupt", [](const fs::path& file) { writeText(file, "{\"cpus\": "); }},
        {"fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"huge", [](const fs::path& file) { writeText(file, std::string(1 << 20, ' ')); }},
    };
    for (const Case& c : cases) {
        const fs::path folder = workspace(c.name);
        fs::remove(folder / "settings.json");
        c.plant(folder / "settings.json");
        const int code = runInChild([&] {
            ::alarm(10);
            try {
                WorkspaceStore::load({folder, true});
            } catch (const std::exception&) {
                return 0;
            }
            return 1;
        });
        EXPECT_EQ(code, 0) << c.name;
        EXPECT_FALSE(entryExists(folder / "settings.json")) << c.name;
        ASSERT_EQ(brokenCopies(folder).size(), 1U) << c.name;
    }
    EXPECT_EQ(readText(brokenCopies(root / "corrupt").front()), "{\"cpus\": ");
    EXPECT_TRUE(fs::is_symlink(brokenCopies(root / "zero").front()));

    // A second broken file in the same second keeps the first copy too.
    writeText(root / "corrupt" / "settings.json", "[");
    EXPECT_ANY_THROW(WorkspaceStore::load({root / "corrupt", true}));
    EXPECT_EQ(brokenCopies(root / "corrupt").size(), 2U);
}

TEST_F(WorkspaceStoreTest, PreparingAnOpenLocksTheFolderUnlessItsLockIsHeldAlready)
{
    const WorkspaceStore::HostFigures figures = WorkspaceStore::figuresOf(host);
    const fs::path current = workspace("current");
    // The same folder written differently, its lock held: no second lock.
    EXPECT_TRUE(WorkspaceStore::sameWorkspace(current / "." / "", current));
    EXPECT_EQ(WorkspaceStore::prepareOpen(current, true, figures).lock, nullptr);

    const fs::path other = workspace("other", {3, 6, 64});
    const WorkspaceStore::Prepared opened = WorkspaceStore::prepareOpen(other, false, figures);
    ASSERT_NE(opened.lock, nullptr);
    EXPECT_EQ(opened.settings, VMSettings(3, 6, 64));
    EXPECT_THROW(WorkspaceLock{other}, SettingsError);
    // Preparing remembers nothing: only a commit does.
    EXPECT_FALSE(preferences.values.contains("workspaceDirectory"));

    const fs::path adopted = workspace("adopted", {1, 2, 30});
    const WorkspaceStore::Prepared adoption = WorkspaceStore::prepareAdoption(adopted, figures);
    EXPECT_EQ(adoption.settings, VMSettings::recommended(8, 16ULL << 30, 30));
    EXPECT_NE(adoption.lock, nullptr);
    EXPECT_EQ(VMSettings::fromJson(readFile(adopted / "settings.json")),
              VMSettings::recommended(8, 16ULL << 30, 30));
    EXPECT_FALSE(preferences.values.contains("workspaceDirectory"));
}

TEST_F(WorkspaceStoreTest, RefusesAFolderWithoutAReadableDiskOrWithSettingsBeyondTheHost)
{
    const std::string noDisk = "目录中没有可读的 disk.raw。请先运行模板导入程序。";
    const fs::path empty = root / "empty";
    fs::create_directories(empty);
    const fs::path folderDisk = workspace("folder-disk");
    fs::remove(folderDisk / "disk.raw");
    fs::create_directories(folderDisk / "disk.raw");
    const fs::path danglingDisk = workspace("dangling-disk");
    fs::remove(danglingDisk / "disk.raw");
    fs::create_symlink(root / "unmounted" / "disk.raw", danglingDisk / "disk.raw");
    const fs::path fifoDisk = workspace("fifo-disk");
    fs::remove(fifoDisk / "disk.raw");
    ASSERT_EQ(::mkfifo((fifoDisk / "disk.raw").c_str(), 0600), 0);

    struct Case {
        fs::path folder;
        std::string message;
    };
    const Case cases[] = {
        {empty, noDisk},
        {folderDisk, noDisk},
        {danglingDisk, noDisk},
        {fifoDisk, noDisk},
        {workspace("big", {2, 64, 40}), "内存至少 2 GB，且不能超过宿主内存的一半。"},
    };
    for (const Case& c : cases) {
        try {
            (void)WorkspaceStore::prepareOpen(c.folder, false, WorkspaceStore::figuresOf(host));
            ADD_FAILURE() << c.folder;
        } catch (const SettingsError& error) {
            EXPECT_EQ(error.message(), c.message) << c.folder;
        }
        EXPECT_NO_THROW(WorkspaceLock{c.folder}) << "a refused folder is left unlocked";
    }
}

// Adoption replaces "settings.json" whole: a crash leaves the template's settings or this
// host's, never a cut-short file (a second name for the old file still sees the old content).
TEST_F(WorkspaceStoreTest, AdoptingRewritesTheSettingsFileAtomically)
{
    const fs::path imported = workspace("imported", {2, 4, 20});
    fs::create_hard_link(imported / "settings.json", root / "old-settings.json");
    EXPECT_EQ(store.adopt(imported, host), VMSettings(4, 8, 20));
    EXPECT_EQ(VMSettings::fromJson(readFile(imported / "settings.json")), VMSettings(4, 8, 20));
    EXPECT_EQ(VMSettings::fromJson(readFile(root / "old-settings.json")), VMSettings(2, 4, 20));
    for (const fs::directory_entry& entry : fs::directory_iterator(imported)) // no temporary file
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

} // namespace
} // namespace halcyon::test
