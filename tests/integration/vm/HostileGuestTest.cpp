// A guest that turns against its host, in a real VM: it makes setuid programs and device nodes
// in its shared folder, and floods its console. Neither reaches the host: the share keeps the
// guest's modes out of the host's files, and the console's log stays bounded.
#include "QemuWorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace halcyon::test {
namespace {
using testing::HasSubstr;

class HostileGuestTest : public QemuWorkspaceFixture {
protected:
    // Boots the network guest, which runs script from its shared folder before it reports
    // ready; the console then.
    std::string runInTheGuest(const fs::path& share, const std::string& script)
    {
        writeText(share / "run.sh", script);
        prepare("network.raw", R"({"cpus":1,"memoryGiB":2,"diskGiB":20,"sharedFolder":")" +
                                   share.string() + "\"}");
        if (HasFatalFailure())
            return {};
        startAndWaitUntilRunning();
        waitUntilTheGuestIsUp();
        std::string console = readFile(*current->machine->consoleLog());
        controller->forceStop();
        EXPECT_TRUE(waitForStatus("已停止")) << status();
        return console;
    }
};

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST_F(HostileGuestTest, SetuidProgramsAndDevicesMadeInTheShareAreNoneOnTheHost)
{
    const fs::path share = folder / "share";
    fs::create_directories(share);
    writeText(share / "tool", "#!/bin/sh\necho tool\n");
    fs::permissions(share / "tool", fs::perms(0755));
    writeText(share / "notes.txt", "the user's notes");
    const std::string console = runInTheGuest(share, R"sh(
cd /probe
chmod 4755 tool
chmod 6755 notes.txt
echo "halcyon-guest: guest sees tool as $(stat -c %a tool)"
echo "halcyon-guest: guest reads [$(cat notes.txt)]"
echo from-the-guest > made.txt && chmod 4777 made.txt
mknod zero c 1 5
mkdir folder && chmod 2777 folder
echo "halcyon-guest: share done"
)sh");

    EXPECT_THAT(console, HasSubstr("halcyon-guest: guest reads [the user's notes]"));
    EXPECT_THAT(console, HasSubstr("halcyon-guest: share done"));
    // The guest may believe its chmod; the host's files never carry it.
    for (const char* name : {"tool", "notes.txt", "made.txt", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modeOf(share / name) & (S_ISUID | S_ISGID | S_ISVTX), 0U);
        EXPECT_EQ(modeOf(share / name) & (S_IWGRP | S_IWOTH), 0U);
    }
    EXPECT_EQ(modeOf(share / "tool") & 0777, 0755U);
    EXPECT_EQ(readText(share / "made.txt"), "from-the-guest\n");
    if (fs::exists(share / "zero")) {
        EXPECT_TRUE(S_ISREG(modeOf(share / "zero")));
    }
}

TEST_F(HostileGuestTest, AGuestFloodingItsConsoleLeavesOnlyItsNewestMebibytesInTheLog)
{
    const fs::path share = folder / "share";
    fs::create_directories(share);
    // About 6 MiB of lines, then a mark.
    const std::string console = runInTheGuest(share, R"sh(
yes "halcyon-guest: flood .................................................................." |
  head -c 6291456
echo "halcyon-guest: flood done"
)sh");
    EXPECT_THAT(console, HasSubstr("halcyon-guest: flood done"));
    EXPECT_THAT(console, HasSubstr("halcyon-guest: ready"));
    EXPECT_GE(console.size(), 1U << 20);
    EXPECT_LE(console.size(), 2U << 20);
    EXPECT_EQ(console.find("halcyon-guest: network"), std::string::npos)
        << "the lines before the flood have gone";
}

} // namespace
} // namespace halcyon::test
