/*
 * Table-driven tests pin down the arithmetic of VM settings: the recommendation made for a host,
 * the range check, the upper limits and the JSON form. Host processors and memory go in as plain
 * numbers, so the results don't depend on the machine that runs the tests. The limits test feeds
 * the result of VMLimits::of back into validate(), which keeps the two in agreement. The JSON
 * tests compare exact text and then read it back.
 */
#include "core/workspace/VMSettings.h"

#include "core/common/Errors.h"
#include "core/common/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halcyon {
namespace {

// Unsigned 64-bit, so that 1024 * GiB and one byte less than a boundary, as in 8 * GiB - 1, are
// both exact.
constexpr std::uint64_t GiB = 1ULL << 30;

// These texts are compared in full with SettingsError::message(), so new wording in the validation
// has to be repeated here.
constexpr const char* cpuMessage = "CPU 配置超出范围；请至少为宿主保留一个核心。";
constexpr const char* memoryMessage = "内存至少 2 GB，且不能超过宿主内存的一半。";
constexpr const char* diskMessage = "磁盘容量必须在 20–512 GB 之间。";

// The first two members are the host handed to recommended(), with memory in bytes; the last two
// are the expected result, with memory in GiB.
struct Recommendation {
    std::int64_t hostCPUs;
    std::uint64_t hostMemory;
    std::int64_t cpus;
    std::int64_t memoryGiB;
};

TEST(VMSettingsRecommendation, FollowsHalfTheHostWithinBounds)
{
    // The rows fit half the host, processors rounded up and held within 1 to 8: 3 gives 2, 24
    // gives 8 instead of 12, 0 gives 1. Memory is rounded down and held within 2 to 16 GiB: one
    // byte less than 32 GiB gives 15, 64 GiB gives 16, and 2 GiB gives 2 instead of 1.
    const Recommendation cases[] = {
        {8, 16 * GiB, 4, 8}, {2, 16 * GiB, 1, 8}, {1, 16 * GiB, 1, 8},  {24, 64 * GiB, 8, 16},
        {10, 8 * GiB, 5, 4}, {3, 16 * GiB, 2, 8}, {8, 32 * GiB, 4, 16}, {8, 32 * GiB - 1, 4, 15},
        {8, 2 * GiB, 4, 2},  {0, 0, 1, 2},
    };
    for (const auto& c : cases) {
        // The disk size doesn't follow from the host: 77 must come back unchanged in each row.
        const VMSettings s = VMSettings::recommended(c.hostCPUs, c.hostMemory, 77);
        EXPECT_EQ(s.cpus, c.cpus) << c.hostCPUs << " processors";
        EXPECT_EQ(s.memoryGiB, c.memoryGiB) << c.hostMemory << " bytes";
        EXPECT_EQ(s.diskGiB, 77);
        // The optionals convert by presence, not by value, so a member set to false would fail
        // here too.
        EXPECT_FALSE(s.sharedFolder || s.sharedReadOnly || s.microphone);
    }
}

struct Validation {
    VMSettings settings;
    std::int64_t hostCPUs;
    std::uint64_t hostMemory;
    std::string message; // empty: passes
};

TEST(VMSettingsValidation, ChecksProcessorsMemoryAndDiskInThatOrder)
{
    // Memory is measured against half the host in bytes: 4 GiB passes on 8 GiB and fails on one
    // byte less. 17179869184 is 2^34, and times 2^30 bytes it makes 2^64, which would wrap to 0
    // and look small. The last two rows break several bounds at once, and the expected message
    // shows which check comes first.
    const Validation cases[] = {
        {{1, 2, 40}, 1, 8 * GiB, ""},
        {{2, 2, 40}, 1, 8 * GiB, cpuMessage},
        {{7, 4, 40}, 8, 8 * GiB, ""},
        {{8, 4, 40}, 8, 8 * GiB, cpuMessage},
        {{0, 4, 40}, 8, 8 * GiB, cpuMessage},
        {{-1, 4, 40}, 8, 8 * GiB, cpuMessage},
        {{2, 5, 40}, 8, 8 * GiB, memoryMessage},
        {{2, 1, 40}, 8, 1024 * GiB, memoryMessage},
        {{2, 4, 40}, 8, 8 * GiB - 1, memoryMessage},
        {{2, 2, 40}, 8, 3 * GiB, memoryMessage}, // the recommendation on a small host
        {{2, -3, 40}, 8, 8 * GiB, memoryMessage},
        // Products that overflow 64 bits must not wrap around into range.
        {{2, 17179869184, 40}, 8, UINT64_MAX, memoryMessage},
        {{2, INT64_MAX, 40}, 8, UINT64_MAX, memoryMessage},
        {{2, 4, 20}, 8, 8 * GiB, ""},
        {{2, 4, 512}, 8, 8 * GiB, ""},
        {{2, 4, 19}, 8, 8 * GiB, diskMessage},
        {{2, 4, 513}, 8, 8 * GiB, diskMessage},
        {{9, 4, 513}, 8, 8 * GiB, cpuMessage},
        {{2, 64, 513}, 8, 8 * GiB, memoryMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.toJson() + " on " + std::to_string(c.hostCPUs) + " processors, " +
                     std::to_string(c.hostMemory) + " bytes");
        if (c.message.empty()) {
            EXPECT_NO_THROW(c.settings.validate(c.hostCPUs, c.hostMemory));
            continue;
        }
        // EXPECT_THROW would check the type alone. Catching the error by hand lets the message be
        // compared, and ADD_FAILURE covers a validate() that returns normally.
        try {
            c.settings.validate(c.hostCPUs, c.hostMemory);
            ADD_FAILURE() << "expected: " << c.message;
        } catch (const SettingsError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(VMLimits, AreTheLargestSettingsValidationAccepts)
{
    struct Case {
        std::int64_t hostCPUs;
        std::uint64_t hostMemory;
        VMLimits limits;
    };
    // One processor is kept back for the host, and half the memory is rounded down to whole GiB: 7
    // GiB gives 3.
    const Case cases[] = {
        {8, 16 * GiB, {.maxCpus = 7, .maxMemoryGiB = 8}},
        {12, 7 * GiB, {.maxCpus = 11, .maxMemoryGiB = 3}},
        {2, 5 * GiB, {.maxCpus = 1, .maxMemoryGiB = 2}},
        {64, 1024 * GiB, {.maxCpus = 63, .maxMemoryGiB = 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hostCPUs) + " processors, " + std::to_string(c.hostMemory));
        EXPECT_EQ(VMLimits::of(c.hostCPUs, c.hostMemory), c.limits);
        const VMSettings largest(c.limits.maxCpus, c.limits.maxMemoryGiB, VMLimits::maxDiskGiB);
        EXPECT_NO_THROW(largest.validate(c.hostCPUs, c.hostMemory));
        // Raising one value by 1 while the other two stay at their maximum shows that each limit
        // is tight: on 8 processors 7 pass and 8 are refused.
        for (const VMSettings& over :
             {VMSettings(c.limits.maxCpus + 1, c.limits.maxMemoryGiB, VMLimits::maxDiskGiB),
              VMSettings(c.limits.maxCpus, c.limits.maxMemoryGiB + 1, VMLimits::maxDiskGiB),
              VMSettings(c.limits.maxCpus, c.limits.maxMemoryGiB, VMLimits::maxDiskGiB + 1)})
            EXPECT_THROW(over.validate(c.hostCPUs, c.hostMemory), SettingsError) << over.toJson();
    }
    // A host with one processor or under 4 GiB still gives the steppers a range: the minimum.
    EXPECT_EQ(VMLimits::of(1, 1 * GiB), (VMLimits{.maxCpus = 1, .maxMemoryGiB = 2}));
}

TEST(VMSettingsJson, WritesCompactJsonWithOnlyPresentMembersAndEscapedSlashes)
{
    // Comparing text instead of parsed values also fixes the key order and the absence of spaces.
    EXPECT_EQ(VMSettings(4, 8, 64).toJson(), R"({"cpus":4,"memoryGiB":8,"diskGiB":64})");

    VMSettings full(2, 4, 40);
    full.sharedFolder = "/home/user/共享 文件";
    full.sharedReadOnly = true;
    // False is still a present value, so it must be written, unlike an absent member.
    full.microphone = false;
    EXPECT_EQ(full.toJson(), R"({"cpus":2,"memoryGiB":4,"diskGiB":40,)"
                             R"("sharedFolder":"\/home\/user\/共享 文件",)"
                             R"("sharedReadOnly":true,"microphone":false})");
    EXPECT_EQ(VMSettings::fromJson(full.toJson()), full);
}

TEST(VMSettingsJson, ReadsAbsentAndNullOptionalsAsAbsentAndIgnoresUnknownKeys)
{
    // Keys come in another order than toJson() writes them, so they must be found by name. The
    // nulls vanish when the settings are written again.
    const VMSettings s = VMSettings::fromJson(
        R"({"diskGiB":64,"sharedFolder":null,"extra":[1,2],"cpus":4,"memoryGiB":8,)"
        R"("sharedReadOnly":null})");
    EXPECT_EQ(s, VMSettings(4, 8, 64));
    EXPECT_EQ(s.toJson(), R"({"cpus":4,"memoryGiB":8,"diskGiB":64})");

    EXPECT_EQ(VMSettings::fromJson(R"({"cpus":1,"memoryGiB":2,"diskGiB":20,"sharedFolder":"/a/b"})")
                  .sharedFolder,
              "/a/b");
}

TEST(VMSettingsJson, RefusesMalformedDocumentsWithTheDecodersError)
{
    // These are well-formed JSON of the wrong shape. 18446744073709551615 is 2^64 - 1: it fits an
    // unsigned 64-bit number but not a signed one, and must be refused instead of turning into -1.
    const char* broken[] = {
        R"({"cpus":4,"memoryGiB":8})",
        R"({"cpus":"4","memoryGiB":8,"diskGiB":64})",
        R"({"cpus":4.5,"memoryGiB":8,"diskGiB":64})",
        R"({"cpus":null,"memoryGiB":8,"diskGiB":64})",
        R"({"cpus":4,"memoryGiB":8,"diskGiB":64,"microphone":"yes"})",
        R"({"cpus":4,"memoryGiB":8,"diskGiB":64,"sharedFolder":7})",
        R"({"cpus":18446744073709551615,"memoryGiB":8,"diskGiB":64})",
        R"([4,8,64])",
    };
    for (const char* text : broken)
        EXPECT_THROW(VMSettings::fromJson(text), json::DecodingError) << text;
    // Text that is cut short isn't JSON at all, and the parser's own exception has to reach the
    // caller.
    EXPECT_THROW(VMSettings::fromJson("{\"cpus\":4,"), nlohmann::json::parse_error);
}

} // namespace
} // namespace halcyon
