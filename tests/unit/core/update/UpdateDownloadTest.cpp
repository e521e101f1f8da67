/*
 * Downloads a body from a local HTTPS test server and checks the file on disk, the digest returned
 * and the replies that are refused. The fixture gives each test its own server and folder. Tests
 * go through fetch, which varies only the expected size and the proxy.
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
    // The different last three bytes make a lost tail show up in the digest as well as in the
    // length.
    std::string body = std::string(300000, 'z') + "end";

    void SetUp() override { server.serveFile("/11.zip", body); }

    std::string fetch(std::int64_t size, const ProxyLookup& proxy = noProxy())
    {
        HttpRequest request;
        request.url = server.url("/11.zip");
        return UpdateDownload::fetch(request, size, file,
                                     test::trustingTestServers(HttpSessionConfiguration::updates()),
                                     proxy, proxyAppliesBy(proxy));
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
    // Names a loopback port where no proxy is expected to listen, so the download has to go on
    // without it.
    const ProxyLookup deadProxy = [](const std::string&) -> std::optional<std::string> {
        return "http://127.0.0.1:1";
    };
    EXPECT_EQ(fetch(static_cast<std::int64_t>(body.size()), deadProxy), sha256Hex(body));
    // Only the direct attempt reaches the server.
    EXPECT_EQ(server.requestCount("/11.zip"), 1);
}

TEST_F(UpdateDownloadTest, AnythingButExactlySizeBytesWithStatus200IsIncomplete)
{
    const auto size = static_cast<std::int64_t>(body.size());
    // The queued 404 is meant for the first fetch; the next two expect one byte too many and one
    // too few.
    server.pushFaults("/11.zip", {{.status = 404}});
    EXPECT_THROW(fetch(size), ServiceError);
    EXPECT_THROW(fetch(size + 1), ServiceError);
    EXPECT_THROW(fetch(size - 1), ServiceError);
    EXPECT_LE(fs::file_size(file), static_cast<std::uintmax_t>(size - 1)); // stopped at the cap
}

} // namespace
} // namespace halcyon
