/*
 * Writes one pseudo-random stream through BlockWriter from several offsets, in pieces of several
 * sizes, with and without the direct flag, then compares the whole file with the stream. Each file
 * already holds the bytes before its start.
 */
#include "core/http/BlockWriter.h"

#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>

namespace halcyon {
namespace {

// The fixed seed gives the same bytes on each run, and varied bytes reveal a block that is
// misplaced or written twice.
std::string randomBytes(std::size_t size)
{
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

TEST(BlockWriterTest, WritesTheStreamWhereverItStartsInPiecesOfAnySizeDirectOrNot)
{
    const std::string stream = randomBytes((9 << 20) + 777);
    struct Case {
        std::size_t start; // bytes of the file before the stream
        std::size_t piece;
        bool direct;
    };
    const Case cases[] = {
        {0, 16384, true},      {1000, 16384, true},  {4096, 1, true},
        {5000, 5 << 20, true}, {1000, 16384, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.piece) +
                     (c.direct ? " direct" : ""));
        test::TemporaryDirectory folder;
        const auto file = folder / "archive";
        test::writeText(file, stream.substr(0, c.start));
        const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        BlockWriter writer(fd.get(), file, std::int64_t(c.start), c.direct);

        for (std::size_t at = c.start; at < stream.size(); at += c.piece) {
            ASSERT_EQ(writer.write(std::string_view(stream).substr(at, c.piece)), 0);
            // A pause in the middle writes out what waits.
            if (at == c.start + 3 * c.piece) {
                // Reached after the fourth piece. The case with 5 MiB pieces ends after two and so
                // has no pause.
                ASSERT_EQ(writer.flush(), 0);
            }
        }
        ASSERT_EQ(writer.flush(), 0);

        // Both counts run from the beginning of the file, so they include the bytes before start.
        EXPECT_EQ(writer.position(), std::int64_t(stream.size()));
        EXPECT_EQ(writer.inFile(), std::int64_t(stream.size()));
        EXPECT_TRUE(test::readText(file) == stream);
    }
}

} // namespace
} // namespace halcyon
