#include "core/template/InflatePipeline.h"

#include "core/common/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/GzipFixtures.h"
#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace halcyon {
namespace {

// Exit codes of the child below.
constexpr int threwSystemError = 0;
constexpr int returned = 1;
constexpr int threwSomethingElse = 2;
constexpr int limitNotAsPlanned = 3;

// A process limit that lets exactly one more thread start: as root, a fresh user id with a
// task limit of 2 (the process itself and one thread).
bool allowOnlyOneMoreThread()
{
    constexpr uid_t unusedUser = 0x7ffff00d;
    const rlimit limit{2, 2};
    if (::setgid(unusedUser) != 0 || ::setuid(unusedUser) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    try {
        std::thread first([] { ::usleep(200000); });
        bool secondStarted = false;
        try {
            std::thread second([] {});
            secondStarted = true;
            second.join();
        } catch (const std::system_error&) {
        }
        first.join();
        return !secondStarted;
    } catch (const std::system_error&) {
        return false;
    }
}

TEST(InflatePipelineTest, AThreadThatCannotStartIsAnErrorNotTheEndOfTheProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the child under a user id of its own";
    const test::TemporaryDirectory folder;
    // More than the pipeline's ring holds: the inflating thread is still busy, waiting for room,
    // when the writing thread is started, so the task limit is reached for certain.
    constexpr std::size_t diskBytes = 4 * InflatePipeline::pieceCount * InflatePipeline::pieceBytes;
    test::writeText(folder / "disk.raw.gz", test::gzipMember(std::string(diskBytes, 'x')));
    const UniqueFd archive(::open((folder / "disk.raw.gz").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd disk(
        ::open((folder / "disk.raw").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(archive && disk);

    const int code = test::runInChild([&] {
        if (!allowOnlyOneMoreThread())
            return limitNotAsPlanned;
        try {
            InflatePipeline::run(archive.get(), disk.get(), diskBytes);
            return returned;
        } catch (const std::system_error&) {
            return threwSystemError;
        } catch (...) {
            return threwSomethingElse;
        }
    });
    ASSERT_LT(code, 128) << "the child ended by signal " << code - 128;
    if (code == limitNotAsPlanned)
        GTEST_SKIP() << "this kernel's task limit cannot stop the second thread alone";
    EXPECT_EQ(code, threwSystemError);
}

} // namespace
} // namespace halcyon
