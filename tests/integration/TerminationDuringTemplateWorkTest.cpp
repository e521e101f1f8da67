// The application's template checks ended by SIGTERM in the middle of their work: the process
// goes within moments, a download keeps its bytes for the next run, an import leaves nothing.
#include "../unit/core/update/FeedSigning.h"
#include "core/common/Sha256.h"
#include "support/GzipFixtures.h"
#include "support/PublishedTemplate.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificateAuthority.h"
#include "support/TestHttpsServer.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>

namespace halcyon::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;

// The application with private user folders, started with arguments; waited for by its pid so
// that a death by signal shows as such.
class TerminationDuringTemplateWork : public testing::Test {
protected:
    void start(const QStringList& arguments, const std::vector<std::pair<QString, QString>>& extra)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const fs::path path = home / name;
            fs::create_directories(path);
            env.insert(QString::fromLatin1(name), QString::fromStdString(path.string()));
        }
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("SSL_CERT_FILE"),
                   QString::fromStdString(sharedTestAuthorityFile().string()));
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(KELDA_HALCYON_BINARY), arguments);
        ASSERT_TRUE(process->waitForStarted());
    }

    // Waits until condition holds while the process runs; false if it ended or time ran out.
    bool whileRunning(const std::function<bool()>& condition)
    {
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline && process->state() == QProcess::Running) {
            if (condition())
                return true;
            process->waitForFinished(10);
        }
        return false;
    }

    // Sends SIGTERM and waits for the end; how long it took.
    std::chrono::milliseconds terminate()
    {
        const auto sent = Clock::now();
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        EXPECT_TRUE(process->waitForFinished(30000));
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    }

    TemporaryDirectory home;
    std::unique_ptr<QProcess> process;
};

TEST_F(TerminationDuringTemplateWork, ADownloadStopsAtOnceKeepingItsBytesAndTheNextRunResumesIt)
{
    // Incompressible, so the archive is as large as the disk and the stall lands mid-way.
    std::mt19937 random(5);
    std::string disk(3 * MiB, '\0');
    for (char& c : disk)
        c = static_cast<char>(random());
    TestHttpsServer server;
    const FeedSigner signer;
    const std::string archive = publishTemplate(server, signer, disk);
    server.pushFaults("/files/disk.raw.gz", {{.stallAfter = MiB}});
    const std::vector<std::pair<QString, QString>> deployment = {
        {QStringLiteral("KELDA_TEMPLATE_BASE_URL"),
         QString::fromStdString(server.url("/templates/"))},
        {QStringLiteral("KELDA_FEED_PUBLIC_KEY"), QString::fromStdString(signer.publicKey)}};
    const fs::path destination = home / "workspace";
    const fs::path partial = home / ".vela-template-2026.12" / "disk.raw.gz";
    const QStringList arguments = {QStringLiteral("--check-template-download"),
                                   QString::fromStdString(destination.string())};

    start(arguments, deployment);
    ASSERT_TRUE(whileRunning([&] {
        std::error_code ignored;
        return fs::file_size(partial, ignored) == MiB;
    })) << process->readAllStandardError().toStdString();
    const auto took = terminate();
    std::cout << "SIGTERM mid-download to exit: " << took.count() << " ms\n";
    RecordProperty("downloadExitMilliseconds", static_cast<int>(took.count()));
    EXPECT_LT(took, 2s);
    EXPECT_EQ(process->exitStatus(), QProcess::CrashExit) << "ended by the signal";
    EXPECT_EQ(fs::file_size(partial), MiB);
    EXPECT_FALSE(fs::exists(destination));

    // The next run asks only for the rest. The 3 MiB disk is then refused by the real import
    // bounds, which leave the finished archive where it is.
    start(arguments, deployment);
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(server.rangeHeaders("/files/disk.raw.gz"),
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=1048576-"}));
    EXPECT_EQ(sha256Hex(readText(partial)), sha256Hex(archive));
    EXPECT_EQ(process->readAllStandardError().toStdString(), "FAIL: 模板格式或架构不支持。\n");
}

TEST_F(TerminationDuringTemplateWork, AnImportStopsAtOnceAndItsFolderGoes)
{
    // A 20 GiB disk, the smallest the real bounds take: zeros after a first piece, seconds
    // of unpacking.
    std::string zeros(64 * MiB, '\0');
    const std::string zeroMember = gzipMember(zeros);
    zeros.replace(0, 11, "boot sector");
    TemplateSpec spec;
    spec.disk = "unused";
    spec.archive = gzipMember(zeros);
    for (int i = 1; i < 320; ++i)
        spec.archive += zeroMember;
    spec.diskBytes = 20 * GiB;
    const fs::path source = home / "template";
    writeTemplate(source, spec);
    const fs::path workspaces = home / "workspaces";
    fs::create_directories(workspaces);

    start({QStringLiteral("--check-template-import"), QString::fromStdString(source.string()),
           QString::fromStdString((workspaces / "new").string())},
          {});
    ASSERT_TRUE(whileRunning([&] {
        for (const auto& entry : fs::directory_iterator(workspaces))
            if (fs::exists(entry.path() / "disk.raw"))
                return true;
        return false;
    })) << process->readAllStandardError().toStdString();
    const auto took = terminate();
    std::cout << "SIGTERM mid-import to exit: " << took.count() << " ms\n";
    EXPECT_LT(took, 2s);
    EXPECT_EQ(process->exitStatus(), QProcess::CrashExit) << "ended by the signal";
    EXPECT_TRUE(fs::is_empty(workspaces)) << fs::directory_iterator(workspaces)->path();
}

// A FIFO where the manifest or the archive belongs is refused at once: the check ends by itself
// with the reason. Were it waited on, SIGTERM must still end the process.
TEST_F(TerminationDuringTemplateWork, AFifoManifestOrArchiveEndsTheImportAtOnce)
{
    TemplateSpec spec;
    spec.disk = "unused";
    spec.diskBytes = 20 * GiB;
    for (const char* name : {"manifest.json", "disk.raw.gz"}) {
        const fs::path source = home / "template";
        fs::remove_all(source);
        writeTemplate(source, spec);
        fs::remove(source / name);
        ASSERT_EQ(::mkfifo((source / name).c_str(), 0600), 0);
        const fs::path destination = home / "new";

        start({QStringLiteral("--check-template-import"), QString::fromStdString(source.string()),
               QString::fromStdString(destination.string())},
              {});
        if (!process->waitForFinished(10000)) {
            ADD_FAILURE() << name << ": the import waits on the FIFO";
            terminate();
            continue;
        }
        EXPECT_EQ(process->exitCode(), 1) << name;
        EXPECT_EQ(process->readAllStandardError().toStdString(),
                  "FAIL: 无法读取「" + (source / name).string() +
                      "」：它是命名管道，不是普通文件。\n");
        EXPECT_FALSE(fs::exists(destination));
    }
}

} // namespace
} // namespace halcyon::test
