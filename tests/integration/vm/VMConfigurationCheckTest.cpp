// The application's VM configuration self-check, run as a separate process.
#include "support/TemporaryDirectory.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string output; // standard output, then standard error
};

// Runs the application built beside this test with arguments and TMPDIR set.
Outcome runApplication(const std::string& arguments, const fs::path& temporary)
{
    const fs::path build =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    const std::string command = "TMPDIR='" + temporary.string() + "' '" +
                                (build / "src" / "desktop" / "kelda-halcyon").string() + "' " +
                                arguments + " 2>" + (temporary.parent_path() / "stderr").string();
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        outcome.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.output += readText(temporary.parent_path() / "stderr");
    return outcome;
}

TEST(VMConfigurationCheckTest, PassesTwiceInARowAndLeavesNothingBehind)
{
    TemporaryDirectory folder;
    const fs::path temporary = folder / "tmp";
    fs::create_directory(temporary);
    for (int run = 0; run < 2; ++run) {
        const Outcome outcome = runApplication("--check-vm-config", temporary);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_EQ(outcome.output,
                  "PASS: native VM configuration, disk attachment, EFI store, persistent "
                  "identity, shared folder and sound\n");
        EXPECT_TRUE(fs::is_empty(temporary));
    }
}

TEST(VMConfigurationCheckTest, FailsWithTheSelfCheckErrorWhenTheDiskCannotBeMade)
{
    TemporaryDirectory folder;
    writeText(folder / "not-a-folder", "");
    const Outcome outcome = runApplication("--check-vm-config", folder / "not-a-folder");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.output, "FAIL: 操作无法完成。（“SelfCheck”错误1。）\n");
}

} // namespace
} // namespace halcyon::test
