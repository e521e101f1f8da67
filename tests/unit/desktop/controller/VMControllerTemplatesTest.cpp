// Importing a template folder into a new workspace, and adopting it.
#include "ControllerFixture.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/workspace/WorkspaceLock.h"
#include "desktop/controller/Dialogs.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

#include <chrono>
#include <functional>
#include <thread>

#include <QSignalSpy>
#include <QTest>

namespace halcyon::test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1048576;

class VMControllerTemplates : public ControllerFixture {
protected:
    VMControllerTemplates()
    {
        VMController::Dependencies dependencies = parts();
        dependencies.templateImport.minimumDiskBytes = MiB;
        dependencies.templateImport.maximumDiskBytes = 64 * MiB;
        dependencies.templateImport.diskBytesMultiple = MiB;
        dependencies.templateImport.freeSpace = [](const fs::path&) { return 40ULL << 30; };
        controller = std::make_unique<VMController>(workspace, std::move(dependencies));
    }

    // A template folder whose disk is 2 MiB; digests as given or the true ones.
    fs::path makeTemplate(bool corruptArchiveDigest = false)
    {
        fs::path source = folder / "template";
        fs::create_directories(source);
        std::string disk(2 * MiB, '\0');
        disk.replace(0, 5, "hello");
        const std::string archive = gzipMember(disk);
        writeText(source / "disk.raw.gz", archive);
        writeText(source / "manifest.json",
                  R"({"format":"vela-template-v1","architecture":"arm64","archive_sha256":")" +
                      (corruptArchiveDigest ? std::string(64, '0') : sha256Hex(archive)) +
                      R"(","disk_sha256":")" + sha256Hex(disk) + R"(","disk_bytes":2097152})");
        return source;
    }

    void runImport()
    {
        controller->importTemplate();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->busy(), 20000);
    }
};

TEST_F(VMControllerTemplates, ImportingAManifestFileAdoptsItsFolderWithThisHostsResources)
{
    const fs::path source = makeTemplate();
    const fs::path destination = folder / "imported";
    dialogs.openAnswers.emplace_back(source / "manifest.json");
    dialogs.saveAnswers.emplace_back(destination);

    runImport();

    EXPECT_EQ(dialogs.openRequests.at(0).title,
              QStringLiteral("选择模板文件夹，或其中的 manifest.json"));
    EXPECT_EQ(dialogs.saveRequests.at(0).title,
              QStringLiteral("保存为新的工作空间（不会覆盖原环境）"));
    EXPECT_EQ(dialogs.saveRequests.at(0).proposedName, QStringLiteral("岚桥澄明AI-工作台"));
    EXPECT_EQ(controller->directory(), destination);
    EXPECT_EQ(status(), "模板已导入，可以启动");
    EXPECT_FALSE(controller->error());
    // Processors and memory follow this host (8 processors, 16 GiB); the disk, the template.
    const VMSettings expected(4, 8, 0);
    EXPECT_EQ(controller->settings(), expected);
    EXPECT_EQ(VMSettings::fromJson(readFile(destination / "settings.json")), expected);
    EXPECT_EQ(preferences.values.at("workspaceDirectory"), destination.string());
    EXPECT_NE(log().find("已校验并导入模板：imported"), std::string::npos);
    // The desktop is told too (the window may be behind others by now).
    ASSERT_EQ(dialogs.announcements.size(), 1u);
    EXPECT_EQ(dialogs.announcements[0].second, QStringLiteral("模板已导入，可以启动"));
}

TEST_F(VMControllerTemplates, AFailedImportReportsWarnsAndKeepsTheWorkspace)
{
    const fs::path source = makeTemplate(/*corruptArchiveDigest=*/true);
    dialogs.openAnswers.emplace_back(source);
    dialogs.saveAnswers.emplace_back(folder / "imported");

    runImport();

    EXPECT_EQ(status(), "导入未完成");
    EXPECT_EQ(error(), "模板压缩文件校验失败。");
    EXPECT_NE(log().find("模板压缩文件校验失败。"), std::string::npos);
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].first, QStringLiteral("模板导入失败"));
    EXPECT_EQ(dialogs.warnings[0].second, QStringLiteral("模板压缩文件校验失败。"));
    EXPECT_EQ(dialogs.announcements,
              (std::vector<std::pair<QString, QString>>{
                  {QStringLiteral("模板导入失败"), QStringLiteral("模板压缩文件校验失败。")}}));
    EXPECT_EQ(controller->directory(), workspace);
    EXPECT_FALSE(fs::exists(folder / "imported"));
}

TEST_F(VMControllerTemplates, CancelledPanelsChangeNothing)
{
    dialogs.openAnswers.emplace_back(makeTemplate());
    dialogs.saveAnswers.emplace_back(std::nullopt);
    controller->importTemplate();
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(status(), "尚未启动");
    controller->downloadTemplate(); // no save answer left: cancelled
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->downloadRunning());
}

// The folder of the new workspace is remembered while the import runs there, so that a start
// after a crash clears what the import left beside it; it is forgotten when the import ends.
TEST_F(VMControllerTemplates, RemembersWhereTemplateWorkRunsUntilItEnds)
{
    dialogs.openAnswers.emplace_back(makeTemplate());
    dialogs.saveAnswers.emplace_back(folder / "imports" / "imported");
    fs::create_directories(folder / "imports");
    controller->importTemplate();
    EXPECT_EQ(preferences.values["templateWorkFolders"], (folder / "imports").string() + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(!controller->busy(), 20000);
    EXPECT_EQ(preferences.values["templateWorkFolders"], "");
}

// The new workspace is checked (its settings read, its lock taken) before anything switches: a
// workspace whose settings cannot be read is never half adopted. The import is left to finish
// while the main thread waits, so the settings file is spoilt before the adoption reads it.
TEST_F(VMControllerTemplates, AFailedAdoptionLeavesTheOldWorkspaceCurrentLockedAndUsable)
{
    placeDisk();
    writeText(workspace / "settings.json", VMSettings(2, 4, 40).toJson());
    dialogs.openAnswers.emplace_back(workspace);
    controller->openWorkspace();
    QTRY_VERIFY(controller->holdsWorkspaceLock());
    const fs::path source = makeTemplate();

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string error;
    };
    const Case cases[] = {
        {"missing", [](const fs::path& settings) { fs::remove(settings); }, "settings.json"},
        {"corrupt", [](const fs::path& settings) { writeText(settings, "{"); },
         "未能读取数据，因为它的格式不正确。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = folder / c.name;
        dialogs.openAnswers.emplace_back(source);
        dialogs.saveAnswers.emplace_back(destination);
        controller->importTemplate();
        // No event is handled meanwhile: the import's end waits in the queue.
        for (int i = 0; i < 2000 && !fs::exists(destination / "settings.json"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.spoil(destination / "settings.json");
        QTRY_VERIFY_WITH_TIMEOUT(!controller->busy(), 20000);

        EXPECT_EQ(status(), "导入未完成");
        EXPECT_NE(error().find(c.error), std::string::npos) << error();
        EXPECT_EQ(controller->directory(), workspace);
        EXPECT_EQ(controller->settings(), VMSettings(2, 4, 40));
        EXPECT_EQ(preferences.values.at("workspaceDirectory"), workspace.string());
        EXPECT_TRUE(controller->holdsWorkspaceLock());
        EXPECT_THROW(WorkspaceLock{workspace}, SettingsError);
        EXPECT_EQ(dialogs.warnings.size(), 1u);
        dialogs.warnings.clear();

        // The old workspace starts, and nothing of the start lands in the new folder.
        start();
        settle();
        ASSERT_FALSE(machines.made.empty());
        EXPECT_FALSE(controller->error()) << error();
        for (const char* name : {"efi-store", "machine-id", "mac-address"}) {
            EXPECT_TRUE(fs::exists(workspace / name)) << name;
            EXPECT_FALSE(fs::exists(destination / name)) << name;
        }
        EXPECT_NO_THROW(WorkspaceLock{destination});
        machines.last().finishStart();
        machines.last().guestPowersOff();
        QTRY_VERIFY(!controller->active() && !controller->busy());
    }
}

// The work's end is settled before the user is told: the window behind the modal warning is
// idle again, not busy with work that has ended.
TEST_F(VMControllerTemplates, TheWindowIsIdleWhenTheFailureWarningShows)
{
    struct WatchedDialogs final : Dialogs {
        std::optional<fs::path> open(const OpenOptions& options) override
        {
            return answers.open(options);
        }
        std::optional<fs::path> save(const SaveOptions& options) override
        {
            return answers.save(options);
        }
        void announce(const QString&, const QString&) override {}
        void warn(const QString&, const QString&) override
        {
            busyWhenWarned = watched->busy();
            statusWhenWarned = watched->status();
        }
        FakeDialogs answers;
        VMController* watched = nullptr;
        std::optional<bool> busyWhenWarned;
        QString statusWhenWarned;
    } watching;
    VMController::Dependencies dependencies =
        controllerParts(host, virtualization, preferences, watching, machines.factory());
    dependencies.templateImport.minimumDiskBytes = MiB;
    dependencies.templateImport.diskBytesMultiple = MiB;
    VMController watched(workspace, std::move(dependencies));
    watching.watched = &watched;
    watching.answers.openAnswers.emplace_back(makeTemplate(/*corruptArchiveDigest=*/true));
    watching.answers.saveAnswers.emplace_back(folder / "imported");

    watched.importTemplate();
    QTRY_VERIFY_WITH_TIMEOUT(watching.busyWhenWarned.has_value(), 20000);
    EXPECT_FALSE(*watching.busyWhenWarned);
    EXPECT_EQ(watching.statusWhenWarned, QStringLiteral("导入未完成"));
}

} // namespace
} // namespace halcyon::test
