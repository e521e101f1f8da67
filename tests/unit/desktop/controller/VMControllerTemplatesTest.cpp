// Importing a template folder into a new workspace, and adopting it.
#include "ControllerFixture.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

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

} // namespace
} // namespace halcyon::test
