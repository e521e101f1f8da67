/*
 * Sweeps away what a killed process left in and beside a workspace, and checks that nothing in use
 * goes with it. What goes depends on its name and on whether somebody holds it: a held temporary
 * file or import folder stays, and so does a file with an ordinary name. One test sweeps a
 * prepared tree once, and another sweeps without pause while files are being written. The last
 * test covers the lock file itself.
 */
#include "core/workspace/LeftoverSweep.h"

#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"
#include "core/workspace/TemplateImporterStaging.h"
#include "support/TemporaryDirectory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverSweep, KnowsTheSystemsTemporaryNamesAndNothingElse)
{
    struct Case {
        const char* name;
        bool temporary;
    };
    // Two forms are accepted: a dot, a file name, a dash and a suffix; or a file name, .tmp- and a
    // suffix. The suffixes that pass here have 6 or 12 letters and digits. Those of 3 or 17 fail,
    // and so does one with a dash in it.
    const Case cases[] = {
        {".disk.raw-a1B2c3", true},
        {".disk.raw-a1B2c3d4e5F6", true},
        {".efi-store-Zz9Yy8", true},
        {"settings.json.tmp-0123456789ab", true},
        {"machine-id.tmp-q2W3e4", true},
        {"disk.raw", false},
        {".disk.raw-", false},
        {".disk.raw-abc", false},               // shorter than any name we make
        {".disk.raw-abc12345678901234", false}, // longer
        {".disk.raw-abc-12", false},
        {".tmp-0123456789ab", false}, // no file it stands for
        {"notes.tmp-", false},
        {"efi-store", false},
        {"import.lock", false},
        {"disk.raw.gz", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeftoverSweep::isTemporaryName(c.name), c.temporary) << c.name;
}

// What a kill can leave in and beside a workspace goes; the workspace's own files, a live
// writer's temporary file, a live import and a partial download stay.
TEST(LeftoverSweep, ClearsWhatNobodyHoldsInAndBesideAWorkspace)
{
    test::TemporaryDirectory folder;
    const fs::path workspace = folder / "workspace";
    const fs::path templateFolder = folder / ".vela-template-2026.12";
    fs::create_directories(workspace);
    fs::create_directories(templateFolder);
    const std::vector<fs::path> leftovers = {
        workspace / ".disk.raw-a1B2c3",
        workspace / ".efi-store-Zz9Yy8",
        workspace / "settings.json.tmp-0123456789ab",
        workspace / "import.lock",
        templateFolder / "manifest.json.tmp-0123456789ab",
    };
    for (const fs::path& path : leftovers)
        test::writeText(path, "left");
    // This import has no lock file, so nobody holds it and the whole folder goes, half-written
    // disk included.
    const fs::path locklessImport = folder / ".vela-import-00000000-1111-4222-8333-444444444444";
    fs::create_directory(locklessImport);
    test::writeText(locklessImport / "disk.raw", "half a disk");

    const std::vector<fs::path> kept = {
        workspace / "disk.raw",
        workspace / "settings.json",
        workspace / "workspace.lock",
        templateFolder / "disk.raw.gz",
        folder / "settings.json.tmp-0123456789ab", // not a workspace's: its parent is not swept
    };
    for (const fs::path& path : kept)
        test::writeText(path, "kept");
    // The sweep would take a file of this name, so it is the hold that saves it. writing and
    // liveImport must live until the checks below.
    const HeldTemporary writing = createHeldTemporary(workspace / "machine-id.tmp-", 0600);
    const TemplateImporterStaging liveImport(folder.path());
    // The name fits the temporary pattern, but a link has to be left alone. The check below uses
    // is_symlink because exists would follow the link to disk.raw.
    const fs::path link = workspace / ".disk.raw-L1nk00";
    fs::create_symlink(workspace / "disk.raw", link);

    // The empty part makes the path end in a slash. Its parent_path() is then the workspace itself
    // and not folder, and the sweep must still find what lies beside the workspace.
    LeftoverSweep::sweepWorkspace(workspace / "");

    for (const fs::path& path : leftovers)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(locklessImport));
    for (const fs::path& path : kept)
        EXPECT_EQ(test::readText(path), "kept") << path;
    EXPECT_TRUE(fs::exists(writing.path));
    EXPECT_TRUE(fs::exists(liveImport.path() / TemplateImporterStaging::lockFileName));
    EXPECT_TRUE(fs::is_symlink(link));
}

// A sweep running all the while never takes a file that is being written, so every atomic write
// and every new import folder succeeds.
TEST(LeftoverSweep, NeverTakesTheFilesOfLiveWriters)
{
    test::TemporaryDirectory folder;
    const fs::path workspace = folder / "workspace";
    fs::create_directories(workspace);
    std::atomic<bool> done = false;
    std::thread sweeper([&] {
        while (!done)
            LeftoverSweep::sweepWorkspace(workspace);
    });
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        // Caught inside the loop so that the sweeper is still joined: destroying a std::thread
        // that is still joinable ends the whole program.
        try {
            writeFileAtomically(workspace / "settings.json", std::to_string(i));
            const TemplateImporterStaging staging(folder.path());
            test::writeText(staging.path() / "disk.raw", "");
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            ++failures;
        }
    }
    // The sweeper uses locals of this test by reference, so it has to finish before they are
    // destroyed.
    done = true;
    sweeper.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(test::readText(workspace / "settings.json"), "199");
}

TEST(HeldFile, ALockFileIsHadByOneHolderAtATime)
{
    test::TemporaryDirectory folder;
    const fs::path lock = folder / "download.lock";
    auto first = tryHoldLockFile(lock);
    ASSERT_TRUE(first);
    // Both tries come from one process, so the hold belongs to the holder object and not to the
    // process.
    EXPECT_FALSE(tryHoldLockFile(lock));
    EXPECT_FALSE(removeIfUnheld(lock));
    first.reset();
    // The lock can be taken again after the release. This holder is a temporary that ends with the
    // statement, so the removal below finds the lock free.
    EXPECT_TRUE(tryHoldLockFile(lock));
    EXPECT_TRUE(removeIfUnheld(lock));
    EXPECT_FALSE(fs::exists(lock));
}

} // namespace
} // namespace halcyon
