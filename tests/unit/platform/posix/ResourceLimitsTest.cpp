/*
 * Lowers the soft limit on open files, has it raised again and checks that it ends at the hard
 * limit.
 */
#include "platform/posix/ResourceLimits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace halcyon::test {
namespace {

TEST(ResourceLimitsTest, RaisesTheSoftDescriptorLimitToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    // The hard limit stays as it was: an unprivileged process may raise its soft limit up to it,
    // but could not raise a lowered hard limit again.
    const rlimit lowered{256, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(platform::openFileLimit(), 256U);

    const std::uint64_t raised = platform::raiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(raised, static_cast<std::uint64_t>(after.rlim_cur));
    ::setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace
} // namespace halcyon::test
