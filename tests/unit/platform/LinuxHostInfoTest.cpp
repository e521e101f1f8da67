/*
 * Checks how a machine's installed memory is worked out from the kernel's memory blocks, with
 * /proc/meminfo as the fallback. One test compares the real machine with lsmem; the others build a
 * sysfs-like folder or a meminfo file in a temporary directory and hand the paths to the host
 * object. The last test feeds the figure into the recommended VM settings and validates them
 * against that same figure.
 */
#include "platform/linux/LinuxHostInfo.h"

#include "core/workspace/VMSettings.h"
#include "platform/HostInfo.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <regex>

namespace halcyon {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1ULL << 20;
constexpr std::uint64_t GiB = 1ULL << 30;

// This machine's installed memory as util-linux reads it from the same sysfs blocks.
TEST(LinuxHostInfo, ReadsThisMachinesOnlineMemoryBlocks)
{
    // With -b the sizes are plain bytes, as the digits-only pattern needs. The output has a name
    // because the match results keep iterators into it.
    const std::string summary = test::commandOutput("lsmem -b --summary=only 2>/dev/null");
    std::smatch online;
    // Also taken when lsmem is not installed: the output is then empty and nothing matches.
    if (!std::regex_search(summary, online, std::regex("Total online memory: *([0-9]+)")))
        GTEST_SKIP() << "lsmem cannot read this machine's memory blocks";
    const platform::LinuxHostInfo host;
    EXPECT_EQ(host.physicalMemory(), std::stoull(online[1].str()));
    // Never less than what the kernel itself counts.
    const std::string memTotal =
        test::commandOutput("awk '/^MemTotal:/ { print $2 }' /proc/meminfo");
    // The kB of /proc/meminfo are units of 1024 bytes.
    EXPECT_GE(host.physicalMemory(), std::stoull(memTotal) * 1024);
}

struct Block {
    const char* online; // nullptr: no "online" file
    const char* state;  // nullptr: no "state" file
};

// One faked machine. A null pointer leaves the file out altogether, which is a different case from
// a file with unusable text such as "zz"; both must end in the fallback.
struct Tree {
    const char* what;
    const char* blockSize; // nullptr: no block_size_bytes
    std::vector<Block> blocks;
    const char* meminfo; // nullptr: no meminfo
    std::uint64_t expected;
};

TEST(LinuxHostInfo, CountsOnlineBlocksAndFallsBackToMemTotalRoundedUp)
{
    // MemTotal is not the first line, so it has to be found by name. 16000000 kB is about 15.26
    // GiB, which rounds up to 16 GiB.
    const std::string meminfo15 = "MemFree:  100 kB\nMemTotal:       16000000 kB\nSwap: 0 kB\n";
    // The block size is hexadecimal without a prefix: 8000000 is 134217728 bytes, or 128 MiB. So
    // 130 online blocks make 16640 MiB, which cannot be mistaken for the 16 GiB of the fallback,
    // and two online blocks make 256 MiB.
    const Tree trees[] = {
        {"all online", "8000000\n", std::vector<Block>(130, {"1\n", "online\n"}), meminfo15.c_str(),
         130 * 128 * MiB},
        {"two blocks offline",
         "8000000\n",
         {{"1\n", nullptr}, {"0\n", nullptr}, {"1\n", nullptr}, {"0\n", nullptr}},
         nullptr,
         256 * MiB},
        {"a block that cannot go offline counts by its state",
         "8000000\n",
         {{nullptr, "online\n"}, {nullptr, "offline\n"}, {"1\n", nullptr}},
         nullptr,
         256 * MiB},
        {"no sysfs", nullptr, {}, meminfo15.c_str(), 16 * GiB},
        {"no sysfs, a whole GiB", nullptr, {}, "MemTotal: 8388608 kB\n", 8 * GiB},
        {"no sysfs, a GiB and one kB", nullptr, {}, "MemTotal: 1048577 kB\n", 2 * GiB},
        {"unreadable block size", "zz\n", {{"1\n", nullptr}}, meminfo15.c_str(), 16 * GiB},
        {"no online block", "8000000\n", {{"0\n", nullptr}}, meminfo15.c_str(), 16 * GiB},
        {"blocks that tell less than the kernel",
         "8000000\n",
         {{"1\n", nullptr}},
         meminfo15.c_str(),
         16 * GiB},
        {"no MemTotal line", nullptr, {}, "MemFree: 5 kB\n", 0},
        {"nothing at all", nullptr, {}, nullptr, 0},
    };
    for (const Tree& tree : trees) {
        test::TemporaryDirectory folder;
        const fs::path sys = folder / "memory";
        fs::create_directories(sys);
        if (tree.blockSize != nullptr)
            test::writeText(sys / "block_size_bytes", tree.blockSize);
        for (std::size_t i = 0; i < tree.blocks.size(); ++i) {
            const fs::path block = sys / ("memory" + std::to_string(i * 2)); // numbers have gaps
            fs::create_directories(block);
            if (tree.blocks[i].online != nullptr)
                test::writeText(block / "online", tree.blocks[i].online);
            if (tree.blocks[i].state != nullptr)
                test::writeText(block / "state", tree.blocks[i].state);
        }
        fs::create_directories(sys / "power"); // not a block
        // Its text reads like a block's state, yet it must add nothing to the sum.
        test::writeText(sys / "auto_online_blocks", "online\n");
        if (tree.meminfo != nullptr)
            test::writeText(folder / "meminfo", tree.meminfo);
        const platform::LinuxHostInfo host(sys, folder / "meminfo");
        EXPECT_EQ(host.physicalMemory(), tree.expected) << tree.what;
    }
}

// What the figure is for: a 16 GiB machine gets half of it, and a 4 GiB machine can run the
// 2 GiB it is recommended, though Linux counts a little less than what is installed.
TEST(LinuxHostInfo, InstalledMemoryFitsTheMemoryRules)
{
    struct Case {
        const char* memTotal;
        std::int64_t recommendedGiB;
    };
    // 16303488 kB is about 15.55 GiB and counts as 16; 3902000 kB is about 3.72 GiB and counts as
    // 4.
    for (const Case c : {Case{"MemTotal: 16303488 kB\n", 8}, Case{"MemTotal: 3902000 kB\n", 2}}) {
        test::TemporaryDirectory folder;
        test::writeText(folder / "meminfo", c.memTotal);
        // The sysfs path does not exist, which forces the meminfo fallback.
        const platform::LinuxHostInfo host(folder / "no-sysfs", folder / "meminfo");
        const VMSettings settings = VMSettings::recommended(8, host.physicalMemory(), 40);
        EXPECT_EQ(settings.memoryGiB, c.recommendedGiB) << c.memTotal;
        EXPECT_NO_THROW(settings.validate(8, host.physicalMemory())) << c.memTotal;
    }
}

} // namespace
} // namespace halcyon
