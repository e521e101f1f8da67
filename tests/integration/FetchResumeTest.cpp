// kelda-template fetch, killed with SIGKILL mid-download, is resumed by the next run.
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/TestHttpsServer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

// The tool next to this test in the build tree, or KELDA_TEMPLATE_TOOL.
std::filesystem::path toolPath()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in this test sets the environment
    if (const char* path = std::getenv("KELDA_TEMPLATE_TOOL"))
        return path;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path().parent_path() / "tools" / "kelda-template" /
           "kelda-template";
}

// Starts the tool with the test servers' authority as its CA file; its standard error goes to
// errorFile when one is given.
pid_t spawnFetch(const std::string& url, const std::filesystem::path& file, std::size_t size,
                 const std::filesystem::path& errorFile = {})
{
    return test::startProgram(
        {toolPath().string(), "fetch", url, file.string(), "--size", std::to_string(size)}, {},
        errorFile, {"SSL_CERT_FILE=" + test::sharedTestAuthorityFile().string()});
}

std::string sha256(const std::string& data)
{
    // The buffer fits the longest digest OpenSSL produces. SHA-256 fills 32 bytes of it, which
    // become 64 hex digits; pair holds two digits and the terminating NUL.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

TEST(FetchResume, AFetchKilledMidDownloadIsResumedByTheNextRun)
{
    ASSERT_TRUE(std::filesystem::exists(toolPath())) << toolPath();
    // The fixed seed gives the same bytes in every run. Their irregular pattern makes a resume at
    // the wrong offset change the hash, which a uniform filling would hide.
    std::mt19937 random(11);
    std::string content(8 << 20, '\0');
    for (char& c : content)
        c = static_cast<char>(random() & 0xff);
    // 3145728 of the 8388608 bytes; the same number returns in the Range header expected below.
    constexpr std::size_t cut = 3 << 20;
    test::TestHttpsServer server;
    server.serveFile("/archive", content);
    // The server goes quiet after the cut, so the first process is still waiting for data when it
    // is killed, and the file can stop at a known size.
    server.pushFaults("/archive", {{.stallAfter = cut}});
    test::TemporaryDirectory folder;
    const auto target = folder / "archive.gz";

    const pid_t first = spawnFetch(server.url("/archive"), target, content.size());
    ASSERT_GT(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Watches the file on disk, since only bytes written there can be resumed. Existence is tested
    // first because file_size throws for a missing file.
    while ((!std::filesystem::exists(target) || std::filesystem::file_size(target) < cut) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ::kill(first, SIGKILL);
    // An end by signal is reported the way shells do it: 128 plus 9 gives 137.
    EXPECT_EQ(test::exitCodeOf(first), 128 + SIGKILL);
    ASSERT_EQ(std::filesystem::file_size(target), cut);

    const pid_t second = spawnFetch(server.url("/archive"), target, content.size());
    ASSERT_GT(second, 0);
    EXPECT_EQ(test::exitCodeOf(second), 0);

    // The first request asks for the whole file. The second starts at 3145728, right after the
    // kept bytes 0 to 3145727, so nothing is fetched twice.
    EXPECT_EQ(server.rangeHeaders("/archive"),
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=3145728-"}));
    // Comparing hashes keeps a mismatch down to two short strings instead of printing 8 MiB of
    // binary data.
    EXPECT_EQ(sha256(test::readText(target)), sha256(content));
}

TEST(FetchResume, AMissingArchiveIsReportedOnStandardErrorWithExitOne)
{
    test::TestHttpsServer server;
    test::TemporaryDirectory folder;
    // The size of 10 plays no part in the result, as the server has nothing at this path and the
    // fetch ends with the 404.
    const pid_t pid =
        spawnFetch(server.url("/missing"), folder / "archive.gz", 10, folder / "stderr");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test::exitCodeOf(pid), 1);
    EXPECT_EQ(test::readText(folder / "stderr"), "模板下载地址不可用（HTTP 404）。\n");
}

} // namespace
} // namespace halcyon
