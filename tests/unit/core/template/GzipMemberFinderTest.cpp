#include "core/template/GzipMemberFinder.h"

#include "core/common/FileSystem.h"
#include "core/template/GzipInflater.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace halcyon {
namespace {

// Every offset after `after` whose bytes startsMember() recognises, position by position.
std::vector<std::uint64_t> everyMatch(const std::string& file, std::uint64_t after)
{
    std::vector<std::uint64_t> offsets;
    for (std::size_t at = after + 1; at + GzipInflater::headerBytes <= file.size(); ++at) {
        if (GzipInflater::startsMember(reinterpret_cast<const std::uint8_t*>(file.data()) + at))
            offsets.push_back(at);
    }
    return offsets;
}

TEST(GzipMemberFinderTest, FindsEveryMemberStartWhereverItsWindowEnds)
{
    const test::TemporaryDirectory folder;
    std::string archive;
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < 12; ++i) {
        starts.push_back(archive.size());
        archive += test::gzipMember(std::string(static_cast<std::size_t>(i) * 37, 'a') + "b");
        archive += std::string(static_cast<std::size_t>(i % 3), '\x1f'); // near misses
    }
    test::writeText(folder / "archive.gz", archive);
    const UniqueFd fd(::open((folder / "archive.gz").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const std::vector<std::uint64_t> expected = everyMatch(archive, 0);
    ASSERT_EQ(std::vector<std::uint64_t>(starts.begin() + 1, starts.end()), expected);
    for (std::size_t window = 20; window <= 64; ++window) {
        SCOPED_TRACE("a window of " + std::to_string(window) + " bytes");
        GzipMemberFinder finder(fd.get(), 0, window);
        std::vector<std::uint64_t> found;
        while (const auto offset = finder.next())
            found.push_back(*offset);
        EXPECT_EQ(found, expected);
    }
    GzipMemberFinder fromThird(fd.get(), starts[2]);
    EXPECT_EQ(fromThird.next(), starts[3]);
}

} // namespace
} // namespace halcyon
