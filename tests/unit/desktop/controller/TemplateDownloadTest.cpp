// Downloading the current template through the controller, against a real HTTPS server: the
// status texts, pausing and resuming, adoption, failures, and refusals while busy or active.
#include "../../core/update/FeedSigning.h"
#include "ControllerFixture.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "support/GzipFixtures.h"
#include "support/PublishedTemplate.h"
#include "support/TestHttpsServer.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <random>

#include <QTest>
#include <QThreadPool>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;
using testing::HasSubstr;
// Declared as a 64-bit value so that products such as 64 * MiB are computed in 64 bits before they
// reach the size limits.
constexpr std::uint64_t MiB = 1048576;

class TemplateDownloadTest : public ControllerFixture {
protected:
    TemplateDownloadTest()
    {
        // Incompressible, so the archive is as large as the disk and a stall lands mid-way.
        std::mt19937 random(7);
        disk.resize(3 * MiB);
        for (char& c : disk)
            c = static_cast<char>(random());
        archive = publishTemplate(server, signer, disk);
        controller = makeDownloadingController();
    }

    // A controller of this workspace that downloads from the test server, as the application
    // makes it at each start.
    std::unique_ptr<VMController> makeDownloadingController()
    {
        VMController::Dependencies dependencies = parts();
        dependencies.deployment.templateBaseUrl = server.url("/templates/");
        dependencies.deployment.feedPublicKey = signer.publicKey;
        dependencies.deployment.caFile = sharedTestAuthorityFile();
        dependencies.templateImport.minimumDiskBytes = MiB;
        dependencies.templateImport.maximumDiskBytes = 64 * MiB;
        dependencies.templateImport.diskBytesMultiple = MiB;
        dependencies.templateImport.freeSpace = [](const fs::path&) { return 40ULL << 30; };
        auto made = std::make_unique<VMController>(workspace, std::move(dependencies));
        QObject::connect(made.get(), &VMController::statusChanged, made.get(),
                         [this] { statuses.push_back(status()); });
        return made;
    }

    // Starts a download into destination and waits until it has ended.
    void download()
    {
        dialogs.saveAnswers.emplace_back(destination);
        controller->downloadTemplate();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !controller->busy(); }, 30000));
    }

    // Partial bytes are kept beside the destination rather than in it, so the destination can stay
    // absent until the import has succeeded. The name carries the template version, the same
    // 2026.12 that the log line reports.
    fs::path staging() const { return folder / ".vela-template-2026.12"; }

    FeedSigner signer;
    TestHttpsServer server;
    std::string disk;
    std::string archive;
    fs::path destination = folder / "downloaded";
    // Status texts in the order they were signalled; a test clears the list to look at one phase
    // only.
    std::vector<std::string> statuses;
};

TEST_F(TemplateDownloadTest, ShowsProgressPausesKeepingTheBytesAndResumesIntoANewWorkspace)
{
    server.pushFaults("/files/disk.raw.gz", {{.stallAfter = MiB}});
    dialogs.saveAnswers.emplace_back(destination);
    controller->downloadTemplate();
    EXPECT_TRUE(controller->busy());
    EXPECT_TRUE(controller->downloadRunning());
    EXPECT_EQ(status(), "正在获取模板信息…");
    EXPECT_EQ(controller->downloadProgress(), 0.0);
    EXPECT_EQ(dialogs.saveRequests.at(0).title, QStringLiteral("选择工作台保存位置"));
    EXPECT_EQ(dialogs.saveRequests.at(0).message,
              QStringLiteral("将下载约 4 GB 的预装模板，导入后占用约 20 GB。"));
    EXPECT_EQ(dialogs.saveRequests.at(0).proposedName, QStringLiteral("岚桥澄明AI-工作台"));

    // Stalled after 1 MiB: the status shows the bytes so far.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return controller->downloadProgress().value_or(0) > 0; }, 20000));
    EXPECT_LT(*controller->downloadProgress(), 1.0);
    EXPECT_EQ(status(), "正在下载模板 0.0 / 0.0 GB");
    EXPECT_THAT(log(), HasSubstr("  开始下载模板 2026.12\n"));

    controller->cancelDownload();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->busy(); }, 20000));
    EXPECT_EQ(status(), "已暂停下载");
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->downloadProgress());
    EXPECT_FALSE(controller->downloadRunning());
    EXPECT_THAT(log(),
                HasSubstr("  模板下载已暂停，再次点「下载并安装模板」并选同一位置会接着下载\n"));
    EXPECT_TRUE(dialogs.warnings.empty());
    EXPECT_TRUE(dialogs.announcements.empty()); // the user paused it: nothing to tell
    const auto kept = fs::file_size(staging() / "disk.raw.gz");
    EXPECT_GT(kept, 0U);
    EXPECT_LE(kept, MiB);
    EXPECT_FALSE(fs::exists(destination));

    // After the download the bar follows the import, from nothing to the whole disk.
    std::vector<std::optional<double>> imported;
    QObject::connect(controller.get(), &VMController::importProgressChanged, controller.get(),
                     [this, &imported] { imported.push_back(controller->importProgress()); });
    statuses.clear();
    download();
    // Resuming proposes the paused download's place, where choosing it again continues.
    EXPECT_EQ(dialogs.saveRequests.at(1).folder, destination.parent_path());
    EXPECT_EQ(dialogs.saveRequests.at(1).proposedName, QStringLiteral("downloaded"));
    EXPECT_EQ(imported, (std::vector<std::optional<double>>{0.0, 1.0, std::nullopt}));
    EXPECT_EQ(server.rangeHeaders("/files/disk.raw.gz").back(),
              "bytes=" + std::to_string(kept) + "-");
    EXPECT_THAT(statuses, testing::Contains("下载完成，正在校验并导入…"));
    EXPECT_EQ(status(), "模板已导入，可以启动");
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(controller->directory(), destination);
    EXPECT_EQ(controller->settings(), VMSettings(4, 8, 0));
    EXPECT_EQ(readFile(destination / "disk.raw"), disk);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(preferences.values.at("workspaceDirectory"), destination.string());
    EXPECT_THAT(log(), HasSubstr("  已校验并导入模板：downloaded\n"));
    ASSERT_EQ(dialogs.announcements.size(), 1u);
    EXPECT_EQ(dialogs.announcements[0].second, QStringLiteral("模板已导入，可以启动"));

    // Done: the next download proposes a new workspace again.
    dialogs.saveAnswers.emplace_back(std::nullopt);
    controller->downloadTemplate();
    EXPECT_EQ(dialogs.saveRequests.at(2).proposedName, QStringLiteral("岚桥澄明AI-工作台"));
    EXPECT_TRUE(dialogs.saveRequests.at(2).folder.empty());
}

// While a download runs its folder is remembered, so that a start after a crash sweeps beside
// it; however it ends (failed, paused or done) it is forgotten again.
TEST_F(TemplateDownloadTest, ADownloadForgetsItsWorkFolderWhenItEnds)
{
    const auto remembered = [this] {
        const auto found = preferences.values.find("templateWorkFolders");
        return found == preferences.values.end() ? std::string() : found->second;
    };
    server.pushFaults("/templates/linux-arm64/stable.json", {{.status = 503}});
    download();
    EXPECT_EQ(error(), "暂时取不到模板信息，请稍后再试。");
    EXPECT_EQ(remembered(), "");

    server.pushFaults("/files/disk.raw.gz", {{.stallAfter = MiB}});
    dialogs.saveAnswers.emplace_back(destination);
    controller->downloadTemplate();
    EXPECT_EQ(remembered(), folder.path().string() + "\n");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return controller->downloadProgress().value_or(0) > 0; }, 20000));
    controller->cancelDownload();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->busy(); }, 20000));
    EXPECT_EQ(status(), "已暂停下载");
    EXPECT_EQ(remembered(), "");

    download();
    EXPECT_EQ(status(), "模板已导入，可以启动");
    EXPECT_EQ(remembered(), "");
}

TEST_F(TemplateDownloadTest, AFailedDownloadEndsInTheWarning)
{
    server.setFault("/templates/linux-arm64/stable.json", {.status = 503});
    download();
    EXPECT_EQ(status(), "导入未完成");
    EXPECT_EQ(error(), "暂时取不到模板信息，请稍后再试。");
    EXPECT_THAT(log(), HasSubstr("  暂时取不到模板信息，请稍后再试。\n"));
    ASSERT_EQ(dialogs.warnings.size(), 1U);
    EXPECT_EQ(dialogs.warnings[0].first, QStringLiteral("模板导入失败"));
    EXPECT_EQ(dialogs.warnings[0].second, QStringLiteral("暂时取不到模板信息，请稍后再试。"));
    EXPECT_FALSE(controller->downloadProgress());
    EXPECT_EQ(controller->directory(), workspace);

    // The next download proposes the same place, after a restart too, until something else has
    // taken it.
    dialogs.saveAnswers.emplace_back(std::nullopt);
    controller->downloadTemplate();
    EXPECT_EQ(dialogs.saveRequests.back().proposedName, QStringLiteral("downloaded"));
    controller = makeDownloadingController();
    dialogs.saveAnswers.emplace_back(std::nullopt);
    controller->downloadTemplate();
    EXPECT_EQ(dialogs.saveRequests.back().proposedName, QStringLiteral("downloaded"));
    EXPECT_EQ(dialogs.saveRequests.back().folder, destination.parent_path());
    fs::create_directories(destination);
    dialogs.saveAnswers.emplace_back(std::nullopt);
    controller->downloadTemplate();
    EXPECT_EQ(dialogs.saveRequests.back().proposedName, QStringLiteral("岚桥澄明AI-工作台"));
}

// A folder nobody may write into (not even root): the choice is refused before any work, naming
// the folder the user chose rather than a work folder inside it.
TEST_F(TemplateDownloadTest, AnUnwritableFolderIsRefusedByNameBeforeAnyWork)
{
    const fs::path unwritable = "/proc/self/岚桥澄明AI-工作台";
    const std::string refusal =
        "无法在所选的文件夹中创建工作台：/proc/self。这个位置不可写入，请换一个文件夹。";
    const std::function<void()> commands[] = {[&] {
                                                  dialogs.saveAnswers.emplace_back(unwritable);
                                                  controller->downloadTemplate();
                                              },
                                              [&] {
                                                  dialogs.openAnswers.emplace_back(folder.path());
                                                  dialogs.saveAnswers.emplace_back(unwritable);
                                                  controller->importTemplate();
                                              }};
    for (const auto& command : commands) {
        command();
        settle();
        EXPECT_EQ(error(), refusal);
        EXPECT_FALSE(controller->busy());
        EXPECT_EQ(status(), "尚未启动");
        EXPECT_TRUE(dialogs.warnings.empty());
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(TemplateDownloadTest, OpenImportAndDownloadRefuseWhileBusyOrActive)
{
    const auto panelsShown = [this] {
        return dialogs.openRequests.size() + dialogs.saveRequests.size();
    };
    const auto tryEverything = [this] {
        controller->openWorkspace();
        controller->importTemplate();
        controller->downloadTemplate();
    };

    server.pushFaults("/files/disk.raw.gz", {{.stallAfter = MiB}});
    dialogs.saveAnswers.emplace_back(destination);
    controller->downloadTemplate(); // busy from here on
    const std::size_t shown = panelsShown();
    tryEverything();
    EXPECT_EQ(panelsShown(), shown);
    controller->cancelDownload();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->busy(); }, 20000));

    placeDisk();
    start();
    machines.last().finishStart();
    settle();
    ASSERT_TRUE(controller->active());
    tryEverything();
    EXPECT_EQ(panelsShown(), shown);
}

// What the application does on its way out: the download pauses keeping its bytes, the import
// is cancelled leaving nothing behind, and no worker is left for the exit to wait on.
TEST_F(TemplateDownloadTest, QuittingEndsADownloadOrAnImportWithoutAWorkerLeftToWaitFor)
{
    server.pushFaults("/files/disk.raw.gz", {{.stallAfter = MiB}});
    dialogs.saveAnswers.emplace_back(destination);
    controller->downloadTemplate();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return controller->downloadProgress().value_or(0) > 0; }, 20000));
    controller->cancelDownload();
    controller->cancelImport();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000));
    EXPECT_GT(fs::file_size(staging() / "disk.raw.gz"), 0U);

    // An import of 8 GiB of zeros, seconds of work, cancelled while it unpacks.
    const std::string zeroMember = gzipMember(std::string(64 * MiB, '\0'));
    TemplateSpec spec;
    spec.disk = "unused";
    for (int i = 0; i < 128; ++i)
        spec.archive += zeroMember;
    spec.diskBytes = 8ULL << 30;
    const fs::path source = folder / "template";
    writeTemplate(source, spec);
    VMController::Dependencies dependencies = parts();
    dependencies.templateImport.minimumDiskBytes = MiB;
    dependencies.templateImport.maximumDiskBytes = 8ULL << 30;
    dependencies.templateImport.diskBytesMultiple = MiB;
    dependencies.templateImport.freeSpace = [](const fs::path&) { return 40ULL << 30; };
    controller.reset();
    QTest::qWait(50);
    controller = std::make_unique<VMController>(workspace, std::move(dependencies));
    const fs::path imported = folder / "imports" / "new";
    fs::create_directories(imported.parent_path());
    dialogs.openAnswers.emplace_back(source);
    dialogs.saveAnswers.emplace_back(imported);
    controller->importTemplate();
    ASSERT_TRUE(controller->importRunning());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& entry : fs::directory_iterator(imported.parent_path()))
                if (fs::exists(entry.path() / "disk.raw"))
                    return true;
            return false;
        },
        20000))
        << log();
    controller->cancelImport();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000));
    EXPECT_TRUE(fs::is_empty(imported.parent_path()));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !controller->busy(); }, 5000));
    EXPECT_FALSE(controller->importRunning());
    EXPECT_TRUE(dialogs.warnings.empty()) << "a cancelled import is not a failure to report";
}

} // namespace
} // namespace halcyon::test
