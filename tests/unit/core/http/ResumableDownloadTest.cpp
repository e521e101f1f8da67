/*
 * Runs resumable downloads against a local HTTPS server with scripted faults, and judges them by
 * the bytes left in the target, the Range headers and request counts the server saw, the pauses
 * asked for and the final message. The usual path is to seed the target file, set the faults, run,
 * and compare. A failure either ends the run at once, is retried from the length of the file, or
 * moves the download from the proxy to the direct route. The limit on stalled attempts counts
 * retries, so a limit of 2 allows three requests.
 */
#include "core/http/ResumableDownload.h"

#include "core/common/CancellationError.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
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

// The fixed seed gives the same bytes in each run, and random bytes make a piece written at the
// wrong offset show up in a plain comparison.
std::string randomContent(std::size_t size, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& c : content)
        c = static_cast<char>(random() & 0xff);
    return content;
}

// Answers with the same proxy whatever URL is looked up.
ProxyLookup through(const std::string& proxyUrl)
{
    return [proxyUrl](const std::string&) -> std::optional<std::string> { return proxyUrl; };
}

std::string messageOf(const std::exception_ptr& error)
{
    // A null error means that nothing was thrown; the placeholder lets a comparison fail with
    // readable text.
    return error ? describeError(error) : std::string("(no error)");
}

class ResumableDownloadTest : public testing::Test {
protected:
    ResumableDownloadTest() { server.serveFile("/archive", content); }

    // A download of /archive into target with no proxy, no pauses, recording progress.
    ResumableDownload download(ProxyLookup proxy = noProxy(), ProxyTest usesProxy = {},
                               std::int64_t size = -1)
    {
        // A negative size stands for the true length of the content, so that a test can declare a
        // wrong one. The callbacks capture the fixture, so the returned object must not outlive
        // it.
        ResumableDownload result(
            server.url("/archive"), target, size < 0 ? std::int64_t(content.size()) : size,
            std::move(proxy),
            [this](std::int64_t bytes, std::int64_t total) { reports.emplace_back(bytes, total); },
            std::move(usesProxy));
        result.setConfiguration(
            test::trustingTestServers(HttpSessionConfiguration::templateDownload()));
        // Records which attempt number each pause was asked for and then waits no time. The
        // numbers tell whether the count started again after progress.
        result.setRetryDelay([this](int attempt) {
            delays.push_back(attempt);
            return 0ms;
        });
        return result;
    }

    std::string contents() const { return test::readText(target); }

    // 614400 bytes. It is declared ahead of the server, so it is already built when the
    // constructor serves it and is destroyed after the server.
    const std::string content = randomContent(600 * 1024);
    test::TestHttpsServer server;
    test::TemporaryDirectory folder;
    // Its initializer uses folder, which therefore has to be declared first.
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
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto total = std::int64_t(content.size());
    // Guards the reads of front(), [1] and back() below, which need that many entries.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(std::int64_t(0), total)); // the pass
    EXPECT_GT(reports[1].first, 0);                                     // the first chunk
    EXPECT_EQ(reports.back(), std::make_pair(total, total));            // the last pass
    // std::nullopt stands for a request without a Range header, so this is one request for the
    // whole file.
    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(ResumableDownloadTest, AFileThatIsAlreadyCompleteNeedsNoRequest)
{
    test::writeText(target, content);

    download().run();

    EXPECT_EQ(server.requestCount("/archive"), 0);
    const auto total = std::int64_t(content.size());
    // Even without a transfer the caller hears once that everything is there.
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{total, total}}));
}

TEST_F(ResumableDownloadTest, ResumesAPartialFileWithAnOpenEndedRange)
{
    // Bytes 0 to 123456 are on disk, so the first one missing has offset 123457, the number
    // expected in the range.
    test::writeText(target, content.substr(0, 123457));

    download().run();

    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{"bytes=123457-"});
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, StartsOverWhenTheServerIgnoresTheRange)
{
    // Because the old bytes are wrong, the final comparison passes only if they were discarded.
    // Appending the full answer behind them would leave 5000 bytes too many.
    test::writeText(target, std::string(5000, 'x')); // not even the right prefix
    server.setFault("/archive", {.ignoreRange = true});

    download().run();

    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{"bytes=5000-"});
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, TruncatesAFileLongerThanDeclaredAndDownloadsAgain)
{
    // A file longer than declared cannot be a valid beginning of the download, so no range is
    // asked for and the first request is a plain one.
    test::writeText(target, content + "tail");

    download().run();

    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, RefusesAPartialAnswerThatDoesNotSayItIsTheRangeAskedFor)
{
    // With five bytes on disk and ten declared, the fitting answer would be "bytes 5-9/10".
    const std::optional<std::string> contentRanges[] = {
        "bytes 0-9/10", // another range
        std::nullopt,   // none at all
        "bytes 5-4/10", // not a range
        "bytes 5-9/5",  // past its own end
    };
    for (const auto& contentRange : contentRanges) {
        SCOPED_TRACE(contentRange.value_or("(none)"));
        server.handle("GET", "/odd", [&](const test::TestHttpRequest&) {
            // The body is exactly the missing half, so a file that stays at "01234" shows that the
            // header alone caused the refusal.
            test::TestHttpResponse response{206, {}, "56789"};
            if (contentRange)
                response.headers.emplace_back("Content-Range", *contentRange);
            return response;
        });
        test::writeText(target, "01234");
        const int before = server.requestCount("/odd");
        ResumableDownload downloader(server.url("/odd"), target, 10, noProxy(), nullptr);
        downloader.setConfiguration(
            test::trustingTestServers(HttpSessionConfiguration::templateDownload()));
        // One retry is allowed, which makes the two requests per case counted below.
        downloader.setMaxStalledAttempts(1);
        downloader.setRetryDelay([](int) { return 0ms; });

        const auto error = errorOf([&] { downloader.run(); });

        EXPECT_EQ(messageOf(error),
                  "模板下载多次中断：服务器响应错误。可稍后重试，已下载部分会保留。");
        EXPECT_EQ(contents(), "01234");
        EXPECT_EQ(server.requestCount("/odd"), before + 2);
    }
}

TEST_F(ResumableDownloadTest, AServerWithoutContentRangeOnItsOwnFileIsNeverWrittenFrom)
{
    test::writeText(target, content.substr(0, 1000));
    server.setFault("/archive", {.omitContentRange = true});
    auto downloader = download();
    downloader.setMaxStalledAttempts(2);

    EXPECT_EQ(messageOf(errorOf([&] { downloader.run(); })),
              "模板下载多次中断：服务器响应错误。可稍后重试，已下载部分会保留。");
    EXPECT_EQ(contents(), content.substr(0, 1000));
    // Three requests, the first and two retries, all from the same offset because no answer was
    // written.
    EXPECT_EQ(server.rangeHeaders("/archive"),
              std::vector<std::optional<std::string>>(3, "bytes=1000-"));
}

TEST_F(ResumableDownloadTest, AServerWhoseFileHasAnotherSizeThanDeclaredIsRefusedAtItsFirstAnswer)
{
    const auto size = std::int64_t(content.size());
    // The true size is 614400. Declaring 20 times as much, or 1000 bytes less, must be noticed
    // both from a whole answer and from a range answer.
    struct Case {
        const char* name;
        std::int64_t declared;
        std::size_t have; // bytes of the file already there: a range is asked for
        const char* message;
    };
    const Case cases[] = {
        {"declared far more, whole file", size * 20, 0, "模板文件小于声明大小。"},
        {"declared far more, a range", size * 20, 1000, "模板文件小于声明大小。"},
        {"declared less, whole file", size - 1000, 0, "模板文件大于声明大小。"},
        {"declared less, a range", size - 1000, 1000, "模板文件大于声明大小。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With have at 0 this writes an empty file, which leads to a request for the whole file.
        // It also resets what the previous case left.
        test::writeText(target, content.substr(0, c.have));
        const int before = server.requestCount("/archive");

        const auto error = errorOf([&] { download(noProxy(), {}, c.declared).run(); });

        EXPECT_TRUE(isA<SettingsError>(error));
        EXPECT_EQ(messageOf(error), c.message);
        EXPECT_EQ(server.requestCount("/archive"), before + 1); // asked once, never again
        EXPECT_EQ(contents(), content.substr(0, c.have));       // nothing of it written
    }
}

TEST_F(ResumableDownloadTest, ARedirectThatIsNotFollowedIsNotAskedAgain)
{
    test::DeadPort plain;
    server.handle("GET", "/to-http", [&](const test::TestHttpRequest&) {
        return test::TestHttpResponse{302, {{"Location", plain.url() + "/archive"}}, ""};
    });
    server.handle("GET", "/moved", [&](const test::TestHttpRequest&) {
        return test::TestHttpResponse{301, {{"Location", server.url("/archive")}}, ""};
    });
    // The second case points to a working HTTPS address, so only this setting keeps it from being
    // followed.
    auto refusing = test::trustingTestServers(HttpSessionConfiguration::templateDownload());
    refusing.followRedirects = false;
    struct Case {
        const char* path;
        HttpSessionConfiguration configuration;
        const char* message;
    };
    // The first case uses the ordinary template settings and is refused for its Location alone;
    // the second for its configuration.
    const Case cases[] = {
        {"/to-http", test::trustingTestServers(HttpSessionConfiguration::templateDownload()),
         "模板下载地址不可用（HTTP 302）。"},
        {"/moved", refusing, "模板下载地址不可用（HTTP 301）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ResumableDownload downloader(server.url(c.path), target, std::int64_t(content.size()),
                                     noProxy(), nullptr);
        downloader.setConfiguration(c.configuration);
        downloader.setRetryDelay([](int) { return 0ms; });

        const auto error = errorOf([&] { downloader.run(); });

        EXPECT_TRUE(isA<SettingsError>(error));
        EXPECT_EQ(messageOf(error), c.message);
        // The default limit on retries is in force here, so a single request shows that the answer
        // was taken as final.
        EXPECT_EQ(server.requestCount(c.path), 1);
    }
    // Neither redirect was followed to the real file.
    EXPECT_EQ(server.requestCount("/archive"), 0);
}

TEST_F(ResumableDownloadTest, ADrippingServerStallsEveryAttemptAndIsGivenUp)
{
    // A byte every 10 ms never leaves the line idle, but it is far from 32 KiB in 300 ms.
    server.setFault("/archive", {.dripEvery = 10ms});
    auto downloader = download();
    auto configuration = test::trustingTestServers(HttpSessionConfiguration::templateDownload());
    // At one byte per 10 ms, about 30 bytes arrive in this time, so three attempts leave roughly
    // 90, well under the 300 checked at the end.
    configuration.requestTimeout = 300ms;
    configuration.resourceTimeout = 3s; // only a bound for the test, should the stall not come
    downloader.setConfiguration(configuration);
    downloader.setMaxStalledAttempts(2);

    const auto error = errorOf([&] { downloader.run(); });

    EXPECT_EQ(messageOf(error), "模板下载多次中断：请求超时。可稍后重试，已下载部分会保留。");
    // The first attempt and the two retries allowed above.
    EXPECT_EQ(server.requestCount("/archive"), 3);
    EXPECT_EQ(delays, (std::vector<int>{1, 2})); // a few bytes are no progress
    // Each attempt ended at its stall deadline (some 30 bytes), long before the bound.
    EXPECT_LT(std::filesystem::file_size(target), 300u);
}

TEST_F(ResumableDownloadTest, AMissingDownloadFailsAtOnceNamingTheStatus)
{
    // These statuses are final after one request, whereas a 503 is retried in other tests here.
    for (int status : {403, 404, 416}) {
        server.setFault("/archive", {.status = status});
        const int before = server.requestCount("/archive");

        const auto error = errorOf([&] { download().run(); });

        EXPECT_TRUE(isA<SettingsError>(error));
        EXPECT_EQ(messageOf(error), "模板下载地址不可用（HTTP " + std::to_string(status) + "）。");
        EXPECT_EQ(server.requestCount("/archive"), before + 1);
    }
}

TEST_F(ResumableDownloadTest, MoreBytesThanDeclaredFailAndTheNextRunStartsOver)
{
    // A server that does not say how long its file is: the bytes themselves tell.
    server.handle("GET", "/unsized", [&](const test::TestHttpRequest&) {
        // The "*" leaves the total unknown, so the mismatch cannot be seen in the header. It
        // appears only when the body passes the declared 1000 bytes.
        return test::TestHttpResponse{
            206, {{"Content-Range", "bytes 0-1099/*"}}, content.substr(0, 1100)};
    });
    ResumableDownload downloader(server.url("/unsized"), target, 1000, noProxy(), nullptr);
    downloader.setConfiguration(
        test::trustingTestServers(HttpSessionConfiguration::templateDownload()));

    const auto error = errorOf([&] { downloader.run(); });

    EXPECT_TRUE(isA<SettingsError>(error));
    EXPECT_EQ(messageOf(error), "模板文件大于声明大小。");
    EXPECT_EQ(server.requestCount("/unsized"), 1);
    // The surplus stays on disk. That excess length is what makes the next run start over instead
    // of asking for a range.
    EXPECT_GT(std::filesystem::file_size(target), 1000u);

    // The publisher fixes the file; the next run truncates what it has and starts over.
    server.serveFile("/archive", content.substr(0, 1000));
    download(noProxy(), {}, 1000).run();
    EXPECT_EQ(server.rangeHeaders("/archive").back(), std::nullopt);
    EXPECT_EQ(contents(), content.substr(0, 1000));
}

TEST_F(ResumableDownloadTest, AConnectionThatKeepsBreakingButMakesProgressIsNeverGivenUp)
{
    // This fault stays in place for each request, so each one delivers 50 KiB and then breaks.
    server.setFault("/archive", {.closeAfter = 50 * 1024});
    auto downloader = download();
    // With only one stalled retry allowed, eleven breaks in a row can be survived only if new
    // bytes reset the count.
    downloader.setMaxStalledAttempts(1);

    downloader.run();

    EXPECT_EQ(contents(), content);
    EXPECT_EQ(server.requestCount("/archive"), 12); // 600 KiB in 50 KiB pieces
    EXPECT_EQ(delays, std::vector<int>(11, 1));     // every failure followed progress
    // The second request resumes after the first 50 KiB, at 50 * 1024 = 51200.
    EXPECT_EQ(server.rangeHeaders("/archive")[1], "bytes=51200-");
}

TEST_F(ResumableDownloadTest, AStalledTransferEndsAfterTheRequestTimeoutAndResumes)
{
    // Pushed faults are used up one per request, so only the first transfer stalls and the second
    // runs to the end.
    server.pushFaults("/archive", {{.stallAfter = 100 * 1024}});
    auto downloader = download();
    auto configuration = test::trustingTestServers(HttpSessionConfiguration::templateDownload());
    // Shortens the wait for the stalled transfer. The attempt then fails like a broken connection
    // and resumes at 100 * 1024 = 102400.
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
    // No bytes ever arrive, so the count never resets and the default limit is reached: one
    // request and eight retries.
    server.setFault("/archive", {.status = 503});

    const auto error = errorOf([&] { download().run(); });

    EXPECT_EQ(server.requestCount("/archive"), 9);
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(isA<SettingsError>(error));
    EXPECT_EQ(messageOf(error), "模板下载多次中断：服务器响应错误。可稍后重试，已下载部分会保留。");
}

TEST(ResumableDownloadDelay, DoublesFromTwoSecondsUpToThirty)
{
    // The pause doubles from 2 s, reaching 16 s at attempt 4; attempt 5 would be 32 s and is held
    // at 30.
    std::vector<long> seconds;
    for (int attempt = 1; attempt <= 8; ++attempt)
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(
                              ResumableDownload::defaultRetryDelay(attempt))
                              .count());
    EXPECT_EQ(seconds, (std::vector<long>{2, 4, 8, 16, 30, 30, 30, 30}));
}

TEST_F(ResumableDownloadTest, ADeadProxySwitchesOnceToTheDirectRouteAndStaysThere)
{
    test::DeadPort deadProxy;
    // Two requests deliver 200 KiB each before breaking and the third brings the last 200 KiB. The
    // try at the dead proxy never reaches the server, so it is not among the three.
    server.pushFaults("/archive", {{.closeAfter = 200 * 1024}, {.closeAfter = 200 * 1024}});
    auto downloader = download(through(deadProxy.url()));

    downloader.run();

    EXPECT_TRUE(downloader.direct());
    EXPECT_EQ(contents(), content);
    EXPECT_EQ(server.requestCount("/archive"), 3);
    // Both pauses belong to the broken transfers on the direct route, and each carries number 1
    // because bytes had arrived before it.
    EXPECT_EQ(delays, (std::vector<int>{1, 1})); // the switch itself paused nowhere
}

TEST_F(ResumableDownloadTest, ATunnelRefusedByTheProxyIsNotRetriedThroughIt)
{
    test::TestConnectProxy proxy;
    proxy.setConnectStatus(502);
    // The transfer breaks once after the switch, to show that the following retry does not go back
    // to the proxy.
    server.pushFaults("/archive", {{.closeAfter = 300 * 1024}});
    auto downloader = download(through(proxy.url()));

    downloader.run();

    EXPECT_EQ(proxy.connectCount(), 1);
    // Both requests came over the direct route: the broken one and the one that resumed it.
    EXPECT_EQ(server.requestCount("/archive"), 2);
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, AWorkingProxyCarriesTheRetriesOfServerFailures)
{
    test::TestConnectProxy proxy;
    // The 503 comes from the server through a working tunnel, so the proxy is not to blame and
    // keeps its place.
    server.pushFaults("/archive", {{.status = 503}});
    auto downloader = download(through(proxy.url()));

    downloader.run();

    EXPECT_FALSE(downloader.direct());
    // Each of the two attempts opened its own tunnel.
    EXPECT_EQ(proxy.connectCount(), 2);
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, AConnectionLostThroughTheProxyAlsoSwitchesToTheDirectRoute)
{
    test::TestConnectProxy proxy;
    // Half of the file arrives through the tunnel before the connection is lost. The rest is
    // fetched directly from 300 * 1024 = 307200, at once and without a pause.
    server.pushFaults("/archive", {{.closeAfter = 300 * 1024}});
    auto downloader = download(through(proxy.url()));

    downloader.run();

    EXPECT_TRUE(downloader.direct());
    EXPECT_EQ(proxy.connectCount(), 1);
    EXPECT_TRUE(delays.empty());
    EXPECT_EQ(server.rangeHeaders("/archive").back(), "bytes=307200-");
    EXPECT_EQ(contents(), content);
}

TEST_F(ResumableDownloadTest, CancellingMidTransferKeepsTheBytesReceived)
{
    // The server falls silent after 100 KiB, which holds the transfer open until the cancellation
    // comes.
    server.setFault("/archive", {.stallAfter = 100 * 1024});
    std::stop_source stop;
    std::thread canceller([&] {
        // The existence check has to come first, because file_size() throws for a file that is not
        // there yet.
        while (!std::filesystem::exists(target) || std::filesystem::file_size(target) < 100 * 1024)
            std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });

    const auto error = errorOf([&] { download().run(stop.get_token()); });
    // Joined before any check, since destroying a std::thread that is still joinable ends the
    // process.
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
    // The stop is requested just as the pause begins, and the pause is an hour long, so the test
    // ends in reasonable time only if the wait reacts to the token.
    downloader.setRetryDelay([&](int) {
        stop.request_stop();
        return 1h;
    });

    EXPECT_TRUE(isA<CancellationError>(errorOf([&] { downloader.run(stop.get_token()); })));
    EXPECT_EQ(server.requestCount("/archive"), 1);
}

TEST_F(ResumableDownloadTest, AFileThatCannotBeCreatedIsReported)
{
    // The parent folder does not exist, and the download does not create it.
    ResumableDownload downloader(server.url("/archive"), folder / "missing" / "archive.gz", 10,
                                 noProxy(), nullptr);

    const auto error = errorOf([&] { downloader.run(); });

    EXPECT_TRUE(isA<SettingsError>(error));
    EXPECT_EQ(messageOf(error), "无法创建下载文件。");
}

TEST_F(ResumableDownloadTest, ALinkAtTheTargetIsNeverFollowed)
{
    const std::filesystem::path elsewhere = folder / "elsewhere";
    // The link points at a file that does not exist. An ordinary create would follow it and make
    // that file, so its absence afterwards shows that the link was refused.
    std::filesystem::create_symlink(elsewhere, target);

    const auto error = errorOf([&] { download().run(); });

    EXPECT_EQ(messageOf(error), "无法创建下载文件。");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    // The target is opened before the network is used, so the failure costs no request.
    EXPECT_EQ(server.requestCount("/archive"), 0);
}

} // namespace
} // namespace halcyon
