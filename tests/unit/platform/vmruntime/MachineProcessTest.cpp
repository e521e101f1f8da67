#include "platform/linux/vmruntime/MachineProcess.h"

#include "support/TemporaryDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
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

// What a namespace's first process reports: the signal missed the new holder of the number, hit
// it, numbers cannot be chosen here, or the number went elsewhere.
enum ReuseOutcome { missed = 0, hit = 1, noNamespace = 2, notReused = 3 };

// Run as the first process of its own process namespace, where the next number can be chosen.
int signalAfterTheNumberWasTaken(const std::filesystem::path& log)
{
    const auto reaped = MachineProcess::spawn({"/bin/true"}, log);
    reaped.reap();
    {
        const UniqueFd last(::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC));
        const std::string number = std::to_string(reaped.id() - 1);
        if (!last || ::write(last.get(), number.data(), number.size()) < 0)
            return noNamespace;
    }
    const pid_t taker = ::fork();
    if (taker == 0) {
        ::pause();
        ::_exit(0);
    }
    if (taker != reaped.id())
        return notReused;
    reaped.signal(SIGKILL);
    // Not reaped yet, so the number is still the taker's. A process already hit by SIGKILL drops
    // every later signal: it ends by the first one that reached it.
    ::kill(taker, SIGUSR2);
    int status = 0;
    while (::waitpid(taker, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2 ? missed : hit;
}

TEST(MachineProcessTest, ASignalAfterTheReapNeverReachesTheProcessThatTookItsNumber)
{
    TemporaryDirectory folder;
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // A user namespace of its own lets it choose numbers in a process namespace of its own.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
            ::_exit(noNamespace);
        const pid_t first = ::fork();
        if (first == 0)
            ::_exit(signalAfterTheNumberWasTaken(folder / "log"));
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : hit);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int outcome = WEXITSTATUS(status);
    if (outcome == noNamespace)
        GTEST_SKIP() << "no user and process namespace of its own here: user namespaces are off, "
                        "or the process has threads (ThreadSanitizer's, after a fork)";
    EXPECT_NE(outcome, notReused) << "the new process did not get the reaped one's number";
    EXPECT_EQ(outcome, missed) << "the process that took the reaped one's number was signalled";
}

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

// The session's and the terminal's signals never reach a machine's process: the application or
// the keeper decides when the guest stops.
TEST(MachineProcessTest, TheSessionsSignalsAreHeldBack)
{
    TemporaryDirectory folder;
    auto child =
        MachineProcess::spawn({"/bin/grep", "SigBlk", "/proc/self/status"}, folder / "log");
    child.reap();
    const std::string blocked = readText(folder / "log");
    ASSERT_EQ(blocked.rfind("SigBlk:\t", 0), 0U) << blocked;
    const unsigned long long mask = std::stoull(blocked.substr(8), nullptr, 16);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_NE(mask & (1ULL << (signal - 1)), 0U) << "signal " << signal << " in " << blocked;
}

// A process started from a thread dies with that thread, unless it decides its own end (the
// keeper, which must outlive the application).
TEST(MachineProcessTest, OnlyAProcessOfItsOwnDecisionOutlivesTheThreadThatStartedIt)
{
    TemporaryDirectory folder;
    std::optional<MachineProcess> tied;
    std::optional<MachineProcess> own;
    std::thread([&] {
        tied.emplace(MachineProcess::spawn({"/bin/sleep", "30"}, folder / "tied.log"));
        own.emplace(MachineProcess::spawn({"/bin/sleep", "30"}, folder / "own.log", {},
                                          MachineProcess::Lifetime::ownDecision));
        // The death signal is set between fork and exec: a thread that ended before that would
        // leave no one to send it, so the thread ends once both programs run.
        for (const MachineProcess* child : {&*tied, &*own})
            while (readText("/proc/" + std::to_string(child->id()) + "/comm") != "sleep\n")
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }).join();
    pollfd ended[2] = {{tied->descriptor(), POLLIN, 0}, {own->descriptor(), POLLIN, 0}};
    EXPECT_EQ(::poll(&ended[0], 1, 5000), 1) << "the tied process outlived its thread";
    EXPECT_EQ(::poll(&ended[1], 1, 500), 0) << "the keeper's kind died with the thread";
    ::kill(own->id(), SIGKILL);
    const int tiedStatus = tied->reap();
    EXPECT_TRUE(WIFSIGNALED(tiedStatus) && WTERMSIG(tiedStatus) == SIGKILL);
    own->reap();
}

} // namespace
} // namespace halcyon::test
