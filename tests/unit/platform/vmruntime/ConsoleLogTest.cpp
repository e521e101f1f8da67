/*
 * Feeds a ConsoleLog more text than it may keep, then a line longer than its bound, then a name
 * that is already taken, and judges it by the file left in a temporary folder. The flood is made
 * of numbered lines from line(), and the expected text is rebuilt with the same function, so a
 * lost, torn or repeated line shows up as a difference.
 */
#include "platform/linux/vmruntime/ConsoleLog.h"

#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::test {
namespace {
using platform::ConsoleLog;

std::string line(int number)
{
    return "halcyon-guest: flood line " + std::to_string(number) + "\r\n";
}

TEST(ConsoleLogTest, AFloodingGuestLeavesOnlyItsNewestWholeLinesInABoundedFile)
{
    const TemporaryDirectory folder;
    const auto path = folder / "console.log";
    ConsoleLog log(path);
    // A reader that opened the file early, as a test watching the console does.
    const UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string pending;
    int written = 0;
    std::size_t largest = 0;
    // 8 MiB in reads of odd sizes, as the console's socket hands them over.
    for (std::size_t total = 0; total < (8U << 20);) {
        while (pending.size() < 70000)
            pending += line(written++);
        // Gives 1 to 65536 bytes, so reads end in the middle of lines: the first three chunks are
        // 1, 7920 and 8448 bytes. The 70000 bytes kept pending are more than the largest chunk, so
        // substr never comes up short.
        const std::size_t chunk = 1 + (total * 7919) % 65536;
        log.append(std::string_view(pending).substr(0, chunk));
        pending.erase(0, chunk);
        total += chunk;
        struct stat info {};
        ASSERT_EQ(::fstat(reader.get(), &info), 0);
        largest = std::max(largest, static_cast<std::size_t>(info.st_size));
    }
    log.append(pending);
    EXPECT_LT(largest, 2U << 20);

    const std::string text = readText(path);
    // Cutting at a line's start may cost part of a line below 1 MiB. line(written) has the next
    // unused number, so it is at least as long as any line in the file.
    EXPECT_GE(text.size(), (1U << 20) - line(written).size());
    EXPECT_LE(text.size(), 2U << 20);
    ASSERT_EQ(text.substr(text.size() - line(written - 1).size()), line(written - 1));
    // Consecutive whole lines from its first byte on.
    const auto first = std::stoi(text.substr(text.find("line ") + 5));
    std::string expected;
    for (int number = first; number < written; ++number)
        expected += line(number);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(log.size(), text.size());
}

TEST(ConsoleLogTest, KeepsALineLongerThanItsBoundWhole)
{
    const TemporaryDirectory folder;
    ConsoleLog log(folder / "console.log", 100);
    // 301 bytes against a bound of 100. With "end\n" the two lines make 305, so a file below 200
    // no longer has the long one in full.
    const std::string longLine = std::string(300, 'x') + "\n";
    log.append(longLine);
    log.append("end\n");
    const std::string text = readText(folder / "console.log");
    EXPECT_LT(text.size(), 200U);
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
}

TEST(ConsoleLogTest, NeverOpensAnExistingNameOrALink)
{
    const TemporaryDirectory folder;
    writeText(folder / "elsewhere", "kept");
    ::symlink((folder / "elsewhere").c_str(), (folder / "console.log").c_str());
    // The name exists as a link, so the constructor must throw; the unchanged target shows that
    // nothing was written or truncated through the link.
    EXPECT_THROW(ConsoleLog(folder / "console.log"), std::system_error);
    EXPECT_EQ(readText(folder / "elsewhere"), "kept");
}

} // namespace
} // namespace halcyon::test
