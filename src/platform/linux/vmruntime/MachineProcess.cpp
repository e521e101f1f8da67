#include "platform/linux/vmruntime/MachineProcess.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): for execve

namespace halcyon::platform {
namespace {

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What the child needs between fork and exec, all made before fork: the child may not allocate.
struct ChildSetup {
    std::vector<char*> argv;
    std::vector<int> moved; // the passed descriptors' temporary numbers
    const std::vector<int>& passed;
    int firstFree = 0;
    int input = -1;
    int output = -1;
    pid_t parent = 0;
    MachineProcess::Lifetime lifetime = MachineProcess::Lifetime::withThread;
};

std::vector<char*> argumentVector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The passed descriptors become 3, 4, ... in the child and nothing else stays open.
void renumberPassed(ChildSetup& child)
{
    // Out of the way first, so that no passed descriptor is overwritten before it moves.
    for (std::size_t i = 0; i < child.passed.size(); ++i)
        child.moved[i] = ::fcntl(child.passed[i], F_DUPFD, child.firstFree);
    for (std::size_t i = 0; i < child.passed.size(); ++i) {
        if (child.moved[i] < 0 || ::dup2(child.moved[i], passedDescriptor(i)) < 0)
            ::_exit(127);
    }
    ::close_range(static_cast<unsigned>(child.firstFree), ~0U, 0);
}

void holdBackTerminations()
{
    // NOLINTBEGIN(concurrency-mt-unsafe): the child has one thread
    for (const int signal : {SIGPIPE, SIGINT, SIGHUP}) // a keeper ignores some of them
        ::signal(signal, SIG_DFL);
    // NOLINTEND(concurrency-mt-unsafe)
    // When a session or the host ends, systemd sends SIGTERM and then SIGHUP to every process
    // of the application's group, and a terminal's Ctrl+C sends SIGINT to its foreground group;
    // the emulator would end the guest at once. With all three blocked only the application,
    // or its keeper, decides when the guest stops (QMP still works).
    sigset_t heldBack;
    sigemptyset(&heldBack);
    sigaddset(&heldBack, SIGTERM);
    sigaddset(&heldBack, SIGHUP);
    sigaddset(&heldBack, SIGINT);
    ::sigprocmask(SIG_SETMASK, &heldBack, nullptr); // NOLINT(concurrency-mt-unsafe): one thread
}

// Only async-signal-safe calls until exec.
[[noreturn]] void runChild(ChildSetup& child)
{
    // Unless it decides on its own, the child dies with this thread: it is never left running
    // without its machine.
    if (child.lifetime == MachineProcess::Lifetime::withThread) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != child.parent)
            ::_exit(127);
    }
    ::dup2(child.input, STDIN_FILENO);
    ::dup2(child.output, STDOUT_FILENO);
    ::dup2(child.output, STDERR_FILENO);
    renumberPassed(child);
    holdBackTerminations();
    ::execve(child.argv[0], child.argv.data(), environ);
    ::_exit(127);
}

UniqueFd openProcessDescriptor(pid_t pid)
{
    // Through syscall(): the C library's header for pidfd_open is not usable from C++ here.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        const int error = errno;
        // Not reaped yet, so the number is still the child's.
        ::kill(pid, SIGKILL);
        waitFor(pid);
        throwSystemError(error, "pidfd_open");
    }
    return pidfd;
}

} // namespace

MachineProcess MachineProcess::spawn(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& log,
                                     const std::vector<int>& passed, Lifetime lifetime)
{
    const UniqueFd output(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!output || !null)
        throwSystemError(errno, "open " + log.string());
    ChildSetup child{.argv = argumentVector(arguments),
                     .moved = std::vector<int>(passed.size(), -1),
                     .passed = passed,
                     .firstFree = passedDescriptor(passed.size()),
                     .input = null.get(),
                     .output = output.get(),
                     .parent = ::getpid(),
                     .lifetime = lifetime};
    const pid_t pid = ::fork();
    if (pid < 0)
        throwSystemError(errno, "fork");
    if (pid == 0)
        runChild(child);
    UniqueFd pidfd = openProcessDescriptor(pid);
    return {pid, std::move(pidfd)};
}

int MachineProcess::reap() const
{
    return waitFor(pid_);
}

void MachineProcess::signal(int signal) const
{
    sendSignal(pidfd_.get(), signal);
}

void sendSignal(int processDescriptor, int signal)
{
    // Through syscall(), as pidfd_open. Its one failure here is a process already reaped
    // (ESRCH), which has nothing left to end.
    ::syscall(SYS_pidfd_send_signal, processDescriptor, signal, nullptr, 0);
}

} // namespace halcyon::platform
