/*
 * These tests check how a list of arguments becomes a mode with its paths, and how the version
 * text is put together. The first test pins which mode wins when flags are mixed, the second how
 * operands become paths, and the third the wording with and without an app bundle. They work on
 * plain values, so neither a window nor a download is started.
 */
#include "desktop/app/CommandLine.h"

#include "core/update/BundleInfo.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

using Mode = CommandLine::Mode;

// Puts a program name in front, as in a real argument list, so the cases hold just what a user
// types. The working directory is fixed, which makes the resolved paths known in advance.
CommandLine parse(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "kelda-halcyon");
    return CommandLine::parse(arguments, "/work/dir");
}

TEST(CommandLine, PicksTheFirstFlagInImportDownloadVmOrder)
{
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
    };
    // Where the flag stands in the list does not matter, its rank does: "--check-start
    // --check-vm-config" gives VMConfigCheck although the start check is typed first. An operand
    // flag that lacks operands gives MissingOperand instead of falling back to the window.
    const Case cases[] = {
        {{}, Mode::Window},
        {{"--unknown", "x"}, Mode::Window},
        {{"-h"}, Mode::Window},
        {{"--help"}, Mode::Help},
        {{"--version", "--help"}, Mode::Help},
        {{"--version"}, Mode::Version},
        {{"x", "--version"}, Mode::Version},
        {{"--help", "--check-vm-config"}, Mode::VMConfigCheck},
        {{"--check-template-download", "--help"}, Mode::DownloadCheck},
        {{"--check-vm-config"}, Mode::VMConfigCheck},
        {{"a", "--check-vm-config", "b"}, Mode::VMConfigCheck},
        {{"--check-start"}, Mode::StartCheck},
        {{"--check-start", "--check-vm-config"}, Mode::VMConfigCheck},
        {{"--check-vm-config", "--check-template-import", "A", "B"}, Mode::ImportCheck},
        {{"--check-template-download", "D", "--check-template-import", "A", "B"},
         Mode::ImportCheck},
        {{"--check-vm-config", "--check-template-download", "D"}, Mode::DownloadCheck},
        {{"--check-template-import", "onlyone"}, Mode::MissingOperand},
        {{"--check-template-import"}, Mode::MissingOperand},
        {{"x", "--check-template-download"}, Mode::MissingOperand},
        // Operands are taken by position, whatever they look like.
        {{"--check-template-download", "--check-vm-config"}, Mode::DownloadCheck},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments)
            joined += a + " ";
        EXPECT_EQ(parse(c.arguments).mode, c.mode) << joined;
    }
}

TEST(CommandLine, ResolvesOperandsOfTheFirstOccurrenceAgainstTheWorkingDirectory)
{
    // "tpl" is joined to /work/dir while the absolute "/abs/dest" stays as it is. The second
    // occurrence of the flag must change neither.
    const auto import = parse({"--check-template-import", "tpl", "/abs/dest",
                               "--check-template-import", "other", "more"});
    EXPECT_EQ(import.source, "/work/dir/tpl");
    EXPECT_EQ(import.destination, "/abs/dest");

    const auto download = parse({"--check-template-download", "../ws"});
    // The ".." is kept in the joined path, so the text is not normalised.
    EXPECT_EQ(download.destination, "/work/dir/../ws");
    EXPECT_EQ(parse({"--check-template-download", "--check-vm-config"}).destination,
              "/work/dir/--check-vm-config");
}

TEST(CommandLine, VersionTextComesFromTheBundleOrSaysThereIsNone)
{
    BundleInfo bundle;
    EXPECT_EQ(CommandLine::versionText(bundle, "0.1.0"),
              "岚桥澄明AI 0.1.0（从构建目录运行，没有应用包和构建号）\n");
    bundle.bundlePath = "/opt/kelda-halcyon/kelda-halcyon.app";
    bundle.version = "0.2.0";
    bundle.buildVersion = "17";
    EXPECT_EQ(CommandLine::versionText(bundle, "0.1.0"), "岚桥澄明AI 0.2.0（构建 17）\n");
}

} // namespace
} // namespace halcyon
