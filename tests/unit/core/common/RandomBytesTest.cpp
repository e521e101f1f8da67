#include "core/common/RandomBytes.h"

#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <system_error>
#include <vector>

namespace halcyon {
namespace {

// A buffer far larger than one call hands out: a fill that stops early or writes the same place
// twice leaves a run of zeros behind.
TEST(RandomBytesTest, FillsEveryPartOfALargeBuffer)
{
    std::vector<std::byte> bytes(1 << 20);
    fillRandomBytes(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        const auto run = std::span(bytes).subspan(at, 32);
        ASSERT_TRUE(std::ranges::any_of(run, [](std::byte b) { return b != std::byte{0}; }))
            << "zeros at " << at;
    }
}

TEST(RandomBytesTest, ThrowsWhenTheKernelRefuses)
{
    const int outcome = test::runInChild([] {
        if (!test::refuseSystemCall(SYS_getrandom, ENOSYS))
            return 100;
        std::byte byte{};
        try {
            fillRandomBytes(std::span(&byte, 1));
        } catch (const std::system_error& error) {
            return error.code().value() == ENOSYS ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(outcome, 0);
}

} // namespace
} // namespace halcyon
