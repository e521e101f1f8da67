/*
 * Starts real programs through MachineProcess::spawn and judges them by their wait status, by what
 * they write into two pipes and by the log file that takes their output. Each test reaps its child
 * before it reads anything, so the text is complete by then.
 */
#include "platform/vm/MachineProcess.h"

#include "support/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halcyon::test {
namespace {
using platform::MachineProcess;

struct Pipe {
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
    std::string readAll()
    {
        // This process holds a write end too, and read reports the end only when no writer is
        // left. Without this close the loop would wait forever after the child's last byte.
        write.reset();
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(read.get(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    UniqueFd read;
    UniqueFd write;
};

TEST(MachineProcessTest, PassesTheGivenDescriptorsInOrderFromThreeAndNoOthers)
{
    TemporaryDirectory folder;
    Pipe first;
    Pipe second;
    // The descriptors this process holds are all close-on-exec; the child must see only what it
    // is given, renumbered, whatever numbers they had here.
    auto child =
        MachineProcess::spawn({"/bin/sh", "-c", "echo three >&3; echo four >&4; ls /proc/$$/fd"},
                              folder / "log", {second.write.get(), first.write.get()});
    const int status = child.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The list given to spawn starts with second, so second becomes 3 and first becomes 4,
    // whatever order they were opened in.
    EXPECT_EQ(second.readAll(), "three\n");
    EXPECT_EQ(first.readAll(), "four\n");
    EXPECT_EQ(readText(folder / "log"), "0\n1\n2\n3\n4\n");
}

TEST(MachineProcessTest, AProgramThatCannotStartEndsWithStatus127)
{
    TemporaryDirectory folder;
    auto child = MachineProcess::spawn({(folder / "missing").string()}, folder / "log");
    const int status = child.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
}

} // namespace
} // namespace halcyon::test
