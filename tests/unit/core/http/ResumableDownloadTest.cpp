/*
 * Runs ResumableDownload against a local HTTPS server and local proxies, and checks the file on
 * disk, the requests made and the pauses taken. The fixture serves random content at /archive and
 * builds downloads that log their progress and retry without waiting. Tests prepare a partial file
 * or a server fault, call run(), then compare the Range headers with the bytes already held. They
 * cover resuming, starting over, giving up, leaving a proxy for the direct route, and cancelling.
 * Faults must be in place before run() starts, since it blocks until the download ends.
 */
#include "core/http/ResumableDownload.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/http/CancellationError.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"
#include "support/TestProxy.h"
#include "unit/core/http/HttpTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace halcyon {
namespace {

using namespace std::chrono_literals;
using test::errorOf;
using test::isA;

// The fixed seed gives the same bytes in each run. Random bytes make a piece that is lost,
// repeated or written at the wrong offset show up in a comparison, which a repeating pattern could
// hide.
std::string randomContent(std::size_t size, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& c : content)
        c = static_cast<char>(random() & 0xff);
    return content;
}

ProxyLookup through(const std::string& proxyUrl)
{
    return [proxyUrl](const std::string&) -> std::optional<std::string> { return proxyUrl; };
}

// Gives a readable placeholder for null, so a test that expected a failure reports a plain text
// mismatch.
std::string messageOf(const std::exception_ptr& error)
{
    return error ? describeError(error) : std::string("(no error)");
}

class ResumableDownloadTest : public testing::Test {
protected:
    // Members are initialised before the constructor body runs, so content and server are ready
    // here.
    ResumableDownloadTest() { server.serveFile("/archive", content); }

    // A download of /archive into target with no proxy, no pauses, recording progress.
    ResumableDownload download(ProxyLookup proxy = noProxy(), ProxyTest usesProxy = {},
                               std::int64_t size = -1)
    {
        // A negative size stands for the true length of content; tests pass another one to declare
        // a wrong size. The callbacks capture this, so the download must not outlive the fixture.
        ResumableDownload result(
            server.url("/archive"), target, size < 0 ? std::int64_t(content.size()) : size,
            std::move(proxy),
            [this](std::int64_t bytes, std::int64_t total) { reports.emplace_back(bytes, total); },
            std::move(usesProxy));
        result.setConfiguration(
            test::trustingTestServers(HttpSessionConfiguration::templateDownload()));
        // Logs the attempt number in place of waiting. The log shows how many pauses there were
        // and whether the count went back to 1.
        result.setRetryDelay([this](int attempt) {
            delays.push_back(attempt);
            return 0ms;
        });
        return result;
    }

    std::string contents() const { return test::readText(target); }

    const std::string content = randomContent(600 * 1024);
    test::TestHttpsServer server;
    test::TemporaryDirectory folder;
    // Built from folder, so it must be declared after it: members are initialised in the order of
    // declaration.
    std::filesystem::path target = folder / "archive.gz";
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::vector<int> delays;
};

TEST_F(ResumableDownloadTest, DownloadsIntoANewPrivateFileAndReportsFromStartToTotal)
{
    download().run();

    EXPECT_EQ(contents(), content);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto total = std::int64_t(content.size());
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(std::int64_t(0), total)); // the pass
    EXPECT_GT(reports[1].first, 0);                                     // the first chunk
    EXPECT_EQ(reports.back(), std::make_pair(total, total));            // the last pass
    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(ResumableDownloadTest, AFileThatIsAlreadyCompleteNeedsNoRequest)
{
    test::writeText(target, content);

    download().run();

    EXPECT_EQ(server.requestCount("/archive"), 0);
    // A single report of total out of total still lets a progress display finish, though nothing
    // was transferred.
    const auto total = std::int64_t(content.size());
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{total, total}}));
}

TEST_F(ResumableDownloadTest, ResumesAPartialFileWithAnOpenEndedRange)
{
    // Offsets count from zero, so with 123457 bytes on disk the next one wanted is at offset
    // 123457.
    test::writeText(target, content.substr(0, 123457));

    download().run();

    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{"bytes=123457-"});
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, StartsOverWhenTheServerIgnoresTheRange)
{
    test::writeText(target, std::string(5000, 'x')); // not even the right prefix
    // The server answers with the whole file despite the Range header. Appending that to the 5000
    // wrong bytes would spoil the result, so they must be replaced.
    server.setFault("/archive", {.ignoreRange = true});

    download().run();

    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{"bytes=5000-"});
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, TruncatesAFileLongerThanDeclaredAndDownloadsAgain)
{
    // Four bytes too many mean the file can't be a valid prefix. The request therefore carries no
    // Range header and nothing is kept.
    test::writeText(target, content + "tail");

    download().run();

    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, RefusesAPartialAnswerForAnotherRange)
{
    // The file holds five bytes, so the answer should start at offset 5, but this one claims 0-9.
    // Appending it would repeat the beginning, so the file must stay as it was.
    server.handle("GET", "/odd", [](const test::TestHttpRequest&) {
        return test::TestHttpResponse{206, {{"Content-Range", "bytes 0-9/10"}}, "0123456789"};
    });
    test::writeText(target, "01234");
    ResumableDownload downloader(server.url("/odd"), target, 10, noProxy(), nullptr);
    downloader.setConfiguration(
        test::trustingTestServers(HttpSessionConfiguration::templateDownload()));
    // With a limit of one, the first failure is retried and the second ends the run, which makes
    // the two requests expected below.
    downloader.setMaxStalledAttempts(1);
    downloader.setRetryDelay([](int) { return 0ms; });

    const auto error = errorOf([&] { downloader.run(); });

    EXPECT_EQ(messageOf(error), "模板下载多次中断：服务器响应错误。可稍后重试，已下载部分会保留。");
    EXPECT_EQ(contents(), "01234");
    EXPECT_EQ(server.requestCount("/odd"), 2);
}

TEST_F(ResumableDownloadTest, AMissingDownloadFailsAtOnceNamingTheStatus)
{
    for (int status : {403, 404, 416}) {
        server.setFault("/archive", {.status = status});
        // The server's count runs on through the loop, so each status is measured against the
        // count before it. One more request means no retry.
        const int before = server.requestCount("/archive");

        const auto error = errorOf([&] { download().run(); });

        EXPECT_TRUE(isA<SettingsError>(error));
        EXPECT_EQ(messageOf(error), "模板下载地址不可用（HTTP " + std::to_string(status) + "）。");
        EXPECT_EQ(server.requestCount("/archive"), before + 1);
    }
}

TEST_F(ResumableDownloadTest, MoreBytesThanDeclaredFailAndTheNextRunStartsOver)
{
    // Declares 613400 bytes while the server sends 614400.
    const auto declared = std::int64_t(content.size()) - 1000;

    const auto error = errorOf([&] { download(noProxy(), {}, declared).run(); });

    EXPECT_TRUE(isA<SettingsError>(error));
    EXPECT_EQ(messageOf(error), "模板文件大于声明大小。");
    EXPECT_EQ(server.requestCount("/archive"), 1);
    // The oversized file is left on disk. Its length is what tells the next run to discard it, as
    // the missing Range header below confirms.
    EXPECT_GT(std::int64_t(std::filesystem::file_size(target)), declared);

    // The publisher fixes the file; the next run truncates what it has and starts over.
    server.serveFile("/archive", content.substr(0, std::size_t(declared)));
    download(noProxy(), {}, declared).run();
    EXPECT_EQ(server.rangeHeaders("/archive").back(), std::nullopt);
    EXPECT_EQ(contents(), content.substr(0, std::size_t(declared)));
}

TEST_F(ResumableDownloadTest, AConnectionThatKeepsBreakingButMakesProgressIsNeverGivenUp)
{
    server.setFault("/archive", {.closeAfter = 50 * 1024});
    auto downloader = download();
    // A limit of one leaves no slack: if new bytes did not reset the count, the second break in a
    // row would end the run.
    downloader.setMaxStalledAttempts(1);

    downloader.run();

    EXPECT_EQ(contents(), content);
    EXPECT_EQ(server.requestCount("/archive"), 12); // 600 KiB in 50 KiB pieces
    EXPECT_EQ(delays, std::vector<int>(11, 1));     // every failure followed progress
    EXPECT_EQ(server.rangeHeaders("/archive")[1], "bytes=51200-");
}

TEST_F(ResumableDownloadTest, AStalledTransferEndsAfterTheRequestTimeoutAndResumes)
{
    // Queued faults are used up one per request, so the first request stalls and the second is
    // served normally. A fault given to setFault stays in force.
    server.pushFaults("/archive", {{.stallAfter = 100 * 1024}});
    auto downloader = download();
    auto configuration = test::trustingTestServers(HttpSessionConfiguration::templateDownload());
    // Replaces the fixture's configuration with a short timeout, so the stall is noticed after
    // about a second.
    configuration.requestTimeout = 1s;
    downloader.setConfiguration(configuration);

    downloader.run();

    EXPECT_EQ(contents(), content);
    EXPECT_EQ(server.rangeHeaders("/archive"),
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=102400-"}));
    EXPECT_EQ(delays, std::vector<int>{1});
}

TEST_F(ResumableDownloadTest, GivesUpAfterTooManyAttemptsWithoutNewBytes)
{
    server.setFault("/archive", {.status = 503});

    const auto error = errorOf([&] { download().run(); });

    // Without new bytes the attempt number climbs from 1 to 8 with a pause each time, and the
    // ninth failure ends the run.
    EXPECT_EQ(server.requestCount("/archive"), 9);
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(isA<SettingsError>(error));
    EXPECT_EQ(messageOf(error), "模板下载多次中断：服务器响应错误。可稍后重试，已下载部分会保留。");
}

TEST(ResumableDownloadDelay, DoublesFromTwoSecondsUpToThirty)
{
    std::vector<long> seconds;
    for (int attempt = 1; attempt <= 8; ++attempt)
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(
                              ResumableDownload::defaultRetryDelay(attempt))
                              .count());
    // The fifth value would be 32 by doubling, so the cap of 30 takes over from there.
    EXPECT_EQ(seconds, (std::vector<long>{2, 4, 8, 16, 30, 30, 30, 30}));
}

TEST_F(ResumableDownloadTest, ADeadProxySwitchesOnceToTheDirectRouteAndStaysThere)
{
    test::DeadPort deadProxy;
    // The attempt through the dead proxy doesn't reach the server. The direct route then brings
    // 200 KiB in each of three requests, and the two breaks between them cause the two pauses.
    server.pushFaults("/archive", {{.closeAfter = 200 * 1024}, {.closeAfter = 200 * 1024}});
    auto downloader = download(through(deadProxy.url()));

    downloader.run();

    EXPECT_TRUE(downloader.direct());
    EXPECT_EQ(contents(), content);
    EXPECT_EQ(server.requestCount("/archive"), 3);
    EXPECT_EQ(delays, (std::vector<int>{1, 1})); // the switch itself paused nowhere
}

TEST_F(ResumableDownloadTest, ATunnelRefusedByTheProxyIsNotRetriedThroughIt)
{
    test::TestConnectProxy proxy;
    proxy.setConnectStatus(502);
    server.pushFaults("/archive", {{.closeAfter = 300 * 1024}});
    auto downloader = download(through(proxy.url()));

    downloader.run();

    // The 502 answers CONNECT, so the server sees nothing of that attempt. The break after 300 KiB
    // leads to a second direct request, and the proxy's count staying at 1 proves that the route
    // did not change back.
    EXPECT_EQ(proxy.connectCount(), 1);
    EXPECT_EQ(server.requestCount("/archive"), 2);
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, AWorkingProxyCarriesTheRetriesOfServerFailures)
{
    test::TestConnectProxy proxy;
    server.pushFaults("/archive", {{.status = 503}});
    auto downloader = download(through(proxy.url()));

    downloader.run();

    EXPECT_FALSE(downloader.direct());
    // A 503 comes from the server itself, which shows that the proxy works. The retry keeps the
    // route and opens a second tunnel.
    EXPECT_EQ(proxy.connectCount(), 2);
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, AConnectionLostThroughTheProxyAlsoSwitchesToTheDirectRoute)
{
    test::TestConnectProxy proxy;
    server.pushFaults("/archive", {{.closeAfter = 300 * 1024}});
    auto downloader = download(through(proxy.url()));

    downloader.run();

    EXPECT_TRUE(downloader.direct());
    EXPECT_EQ(proxy.connectCount(), 1);
    // The switch takes the place of a retry, so there is no pause. The direct request resumes at
    // 307200, the 300 KiB that came through the tunnel.
    EXPECT_TRUE(delays.empty());
    EXPECT_EQ(server.rangeHeaders("/archive").back(), "bytes=307200-");
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, CancellingMidTransferKeepsTheBytesReceived)
{
    server.setFault("/archive", {.stallAfter = 100 * 1024});
    std::stop_source stop;
    std::thread canceller([&] {
        // Waits until the 100 KiB before the stall are on disk, so the stop falls in mid-transfer
        // and the size left behind is known. The existence check comes first because file_size
        // throws for a missing file, and an exception leaving a thread ends the process.
        while (!std::filesystem::exists(target) || std::filesystem::file_size(target) < 100 * 1024)
            std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });

    const auto error = errorOf([&] { download().run(stop.get_token()); });
    // The thread uses locals by reference and must be joined before they go; destroying a joinable
    // std::thread terminates the program.
    canceller.join();

    EXPECT_TRUE(isA<CancellationError>(error));
    EXPECT_EQ(contents(), content.substr(0, 100 * 1024));
    EXPECT_EQ(server.requestCount("/archive"), 1);
}

TEST_F(ResumableDownloadTest, CancellingDuringThePauseEndsTheRun)
{
    server.setFault("/archive", {.status = 503});
    std::stop_source stop;
    ResumableDownload downloader(server.url("/archive"), target, std::int64_t(content.size()),
                                 noProxy(), nullptr);
    downloader.setConfiguration(
        test::trustingTestServers(HttpSessionConfiguration::templateDownload()));
    // Requests the stop from inside the delay callback, then asks for an hour's pause. The test
    // can finish promptly only if the wait itself reacts to the stop token.
    downloader.setRetryDelay([&](int) {
        stop.request_stop();
        return 1h;
    });

    EXPECT_TRUE(isA<CancellationError>(errorOf([&] { downloader.run(stop.get_token()); })));
    EXPECT_EQ(server.requestCount("/archive"), 1);
}

TEST_F(ResumableDownloadTest, AFileThatCannotBeCreatedIsReported)
{
    // The parent folder does not exist, so the file can't be opened for writing.
    ResumableDownload downloader(server.url("/archive"), folder / "missing" / "archive.gz", 10,
                                 noProxy(), nullptr);

    const auto error = errorOf([&] { downloader.run(); });

    EXPECT_TRUE(isA<SettingsError>(error));
    EXPECT_EQ(messageOf(error), "无法创建下载文件。");
}

TEST_F(ResumableDownloadTest, ALinkAtTheTargetIsNeverFollowed)
{
    const std::filesystem::path elsewhere = folder / "elsewhere";
    // The link points to a path that does not exist. Following it while creating the file would
    // make elsewhere appear, which is what the check below looks for.
    std::filesystem::create_symlink(elsewhere, target);

    const auto error = errorOf([&] { download().run(); });

    EXPECT_EQ(messageOf(error), "无法创建下载文件。");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    // The target is opened before the network is used, so a bad target costs no request.
    EXPECT_EQ(server.requestCount("/archive"), 0);
}

} // namespace
} // namespace halcyon
