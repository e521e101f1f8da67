// The application's VM configuration self-check, run as a separate process.
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

// Runs the application built beside this test with arguments and TMPDIR set; the output is its
// standard output, then its standard error.
CommandResult runApplication(const std::string& arguments, const fs::path& temporary)
{
    // The first parent_path drops the test's file name and the other two climb two folders:
    // /b/tests/vm/T gives /b.
    const fs::path build =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    // Standard error goes to a file beside the temporary folder, not inside it, so that the
    // folder's emptiness shows only what the application left.
    const std::string command = "TMPDIR='" + temporary.string() + "' '" +
                                (build / "src" / "desktop" / "kelda-halcyon").string() + "' " +
                                arguments + " 2>" + (temporary.parent_path() / "stderr").string();
    CommandResult outcome = runShellCommand(command);
    outcome.output += readText(temporary.parent_path() / "stderr");
    return outcome;
}

TEST(VMConfigurationCheckTest, PassesTwiceInARowAndLeavesNothingBehind)
{
    TemporaryDirectory folder;
    const fs::path temporary = folder / "tmp";
    fs::create_directory(temporary);
    // The second run uses the same folder, so anything left by the first would meet it. The output
    // is compared whole, so even one warning on standard error fails the test.
    for (int run = 0; run < 2; ++run) {
        const CommandResult outcome = runApplication("--check-vm-config", temporary);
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
    // No folder or file can be created below a plain file, whoever runs the test. The captured
    // standard error still works, as it goes to the parent folder.
    writeText(folder / "not-a-folder", "");
    const CommandResult outcome = runApplication("--check-vm-config", folder / "not-a-folder");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.output, "FAIL: 操作无法完成。（“SelfCheck”错误1。）\n");
}

} // namespace
} // namespace halcyon::test
