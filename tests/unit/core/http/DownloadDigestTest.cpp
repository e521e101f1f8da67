/*
 * Checks that a digest computed on a separate thread while a file grows matches the SHA-256 of the
 * finished bytes. Where bytes are written, they are appended first and only then announced through
 * holds(), and finish() comes last. A restart is announced before the file is truncated, after
 * which the announced lengths count from zero again.
 */
#include "core/http/DownloadDigest.h"

#include "core/common/Sha256.h"
#include "support/TemporaryDirectory.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>
#include <thread>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

// Bytes in pieces larger than the digest's own, so that its thread reads while the file grows.
std::string content(std::size_t size, char first)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + static_cast<char>(i % 61));
    return bytes;
}

class DownloadDigestTest : public testing::Test {
protected:
    void append(const std::string& bytes)
    {
        // Append mode creates a file that does not exist yet, so append("") leaves an empty file
        // behind.
        std::FILE* stream = std::fopen(file.c_str(), "ab");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
        std::fclose(stream);
    }

    test::TemporaryDirectory folder;
    std::filesystem::path file = folder / "archive.part";
};

TEST_F(DownloadDigestTest, DigestsTheFileAsItGrowsAndAgainFromItsStartAfterARestart)
{
    const std::string stale = content(3 << 20, 'x');
    const std::string fresh = content((5 << 20) + 123, 'a');
    DownloadDigest digest(file);

    append(stale);
    digest.holds(std::int64_t(stale.size()));
    // Time for the thread to digest the stale bytes, so that the restart has something to undo.
    std::this_thread::sleep_for(100ms);
    digest.restarted();
    std::filesystem::resize_file(file, 0);
    // The 5 MiB + 123 bytes arrive as 2 MiB, 2 MiB and 1 MiB + 123; std::min keeps the last
    // announced length at 5243003 instead of 6 MiB.
    for (std::size_t at = 0; at < fresh.size(); at += 2 << 20) {
        append(fresh.substr(at, 2 << 20));
        digest.holds(std::int64_t(std::min(fresh.size(), at + (2 << 20))));
    }

    EXPECT_EQ(digest.finish(), sha256Hex(fresh));
}

TEST_F(DownloadDigestTest, AnEmptyFileHasTheEmptyDigestAndAMissingOneIsAnError)
{
    append("");
    DownloadDigest empty(file);
    empty.holds(0);
    EXPECT_EQ(empty.finish(), sha256Hex(""));

    // No file is created here, and the error surfaces in finish(), not in the constructor or
    // holds().
    DownloadDigest missing(folder / "missing");
    missing.holds(10);
    EXPECT_THROW(missing.finish(), std::system_error);
}

} // namespace
} // namespace halcyon
