/*
 * Downloads a file from a local HTTPS server and checks the bytes on disk, the returned digest and
 * the requests the server saw. The tests go through the fixture's fetch, which writes to
 * folder/.11.zip.part, where an earlier attempt may have left a part. Faults queued on the server
 * make an answer fail, break off or ignore the requested range. A continued download must give the
 * digest of the full body, so it also has to hash the bytes it already had.
 */
#include "core/update/UpdateDownload.h"

#include "core/common/Errors.h"
#include "core/common/Sha256.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

namespace fs = std::filesystem;

class UpdateDownloadTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    test::TestHttpsServer server;
    fs::path file = folder / ".11.zip.part";
    std::string body = std::string(300000, 'z') + "end";

    void SetUp() override { server.serveFile("/11.zip", body); }

    // size is what the caller expects to receive. It need not match the body, which is how the
    // tests provoke a wrong length.
    std::string fetch(std::int64_t size, const ProxyLookup& proxy = noProxy(),
                      const HttpSessionConfiguration& configuration =
                          test::trustingTestServers(HttpSessionConfiguration::updates()))
    {
        HttpRequest request;
        request.url = server.url("/11.zip");
        return UpdateDownload::fetch(request, size, file, configuration, proxy,
                                     proxyAppliesBy(proxy));
    }
};

TEST_F(UpdateDownloadTest, StreamsThePrivateFileAndDigestsItOnTheWay)
{
    EXPECT_EQ(fetch(static_cast<std::int64_t>(body.size())), sha256Hex(body));
    EXPECT_EQ(test::readText(file), body);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

TEST_F(UpdateDownloadTest, AnUnreachableProxyIsBypassedOnce)
{
    const ProxyLookup deadProxy = [](const std::string&) -> std::optional<std::string> {
        return "http://127.0.0.1:1";
    };
    EXPECT_EQ(fetch(static_cast<std::int64_t>(body.size()), deadProxy), sha256Hex(body));
    // The try through the proxy never got here, and the direct one needed no repeat.
    EXPECT_EQ(server.requestCount("/11.zip"), 1);
}

TEST_F(UpdateDownloadTest, AnythingButExactlySizeBytesWithStatus200IsIncomplete)
{
    const auto size = static_cast<std::int64_t>(body.size());
    server.pushFaults("/11.zip", {{.status = 404}});
    EXPECT_THROW(fetch(size), ServiceError);
    // The body has 300003 bytes: expecting 300004 finds it a byte short, and expecting 300002
    // finds it a byte too long.
    EXPECT_THROW(fetch(size + 1), ServiceError);
    EXPECT_THROW(fetch(size - 1), ServiceError);
    EXPECT_LE(fs::file_size(file), static_cast<std::uintmax_t>(size - 1)); // stopped at the cap
}

TEST_F(UpdateDownloadTest, ACutOrEarlierPartIsContinuedFromWhereItEndedAndDigestedWhole)
{
    const auto size = static_cast<std::int64_t>(body.size());
    struct Case {
        const char* name;
        std::string part; // what an earlier download left
        std::vector<test::TestHttpFault> faults;
        std::vector<std::optional<std::string>> ranges;
    };
    // An empty part is requested without a Range header. After the cut at 120000 the same fetch
    // asks again from that byte. In the last case the server sends the whole body despite the
    // Range, so the 5000 foreign bytes must be dropped and not added to.
    const std::vector<Case> cases = {
        {"a part of an earlier run", body.substr(0, 100000), {}, {"bytes=100000-"}},
        {"cut mid-way", "", {{.closeAfter = 120000}}, {std::nullopt, "bytes=120000-"}},
        {"a part of another file, range ignored",
         std::string(5000, 'x'),
         {{.ignoreRange = true}},
         {"bytes=5000-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's list grows from case to case, so the headers recorded before this one are
        // skipped below.
        const auto before = server.rangeHeaders("/11.zip").size();
        test::writeText(file, c.part);
        server.pushFaults("/11.zip", c.faults);

        EXPECT_EQ(fetch(size), sha256Hex(body));

        EXPECT_EQ(test::readText(file), body);
        const auto ranges = server.rangeHeaders("/11.zip");
        EXPECT_EQ(std::vector<std::optional<std::string>>(
                      ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()),
                  c.ranges);
    }
}

TEST_F(UpdateDownloadTest, AThrottledArchiveArrivesInOneRequestThoughItOutlastsTheSessionsCap)
{
    // 50 MB at 1 MB/s: fifty seconds, against a session whose whole-transfer cap is 5 s.
    constexpr std::uint64_t size = 50000000;
    const test::TestBody archive = test::TestBody::pattern(size, 11);
    server.serveFile("/11.zip", archive);
    server.setFault("/11.zip", {.bytesPerSecond = 1000000});
    auto configuration = test::trustingTestServers(HttpSessionConfiguration::updates());
    // Applied to this archive, the cap would cut it after about 5 MB. The single request counted
    // below shows that it was not fetched in pieces either.
    configuration.resourceTimeout = std::chrono::seconds(5);

    const std::string digest = fetch(std::int64_t(size), noProxy(), configuration);

    EXPECT_EQ(digest, sha256HexOfFile(file, 1 << 20));
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(server.requestCount("/11.zip"), 1);
}

} // namespace
} // namespace halcyon
