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

} // namespace

MachineProcess MachineProcess::spawn(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& log,
                                     const std::vector<int>& passed, Lifetime lifetime)
{
    const UniqueFd output(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!output || !null)
        throwSystemError(errno, "open " + log.string());

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Made before fork: the child may not allocate.
    std::vector<int> moved(passed.size(), -1);
    const int firstFree = passedDescriptor(passed.size());

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throwSystemError(errno, "fork");
    if (pid == 0) {
        // Only async-signal-safe calls until exec. Unless it decides on its own, the child dies
        // with this thread: it is never left running without its machine.
        if (lifetime == Lifetime::withThread) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        }
        ::dup2(null.get(), STDIN_FILENO);
        ::dup2(output.get(), STDOUT_FILENO);
        ::dup2(output.get(), STDERR_FILENO);
        // Out of the way first, so that no passed descriptor is overwritten before it moves.
        for (std::size_t i = 0; i < passed.size(); ++i)
            moved[i] = ::fcntl(passed[i], F_DUPFD, firstFree);
        for (std::size_t i = 0; i < passed.size(); ++i) {
            if (moved[i] < 0 || ::dup2(moved[i], passedDescriptor(i)) < 0)
                ::_exit(127);
        }
        ::close_range(static_cast<unsigned>(firstFree), ~0U, 0);
        // NOLINTBEGIN(concurrency-mt-unsafe): the child has one thread
        for (const int signal : {SIGPIPE, SIGINT, SIGHUP}) // a keeper ignores some of them
            ::signal(signal, SIG_DFL);
        // NOLINTEND(concurrency-mt-unsafe)
        // When a session or the host ends, systemd sends SIGTERM and then SIGHUP to every
        // process of the application's group, and a terminal's Ctrl+C sends SIGINT to its
        // foreground group; the emulator would end the guest at once. With all three blocked
        // only the application, or its keeper, decides when the guest stops (QMP still works).
        sigset_t heldBack;
        sigemptyset(&heldBack);
        sigaddset(&heldBack, SIGTERM);
        sigaddset(&heldBack, SIGHUP);
        sigaddset(&heldBack, SIGINT);
        ::sigprocmask(SIG_SETMASK, &heldBack, nullptr); // NOLINT(concurrency-mt-unsafe): one thread
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    // Through syscall(): the C library's header for pidfd_open is not usable from C++ here.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        const int error = errno;
        // Not reaped yet, so the number is still the child's.
        ::kill(pid, SIGKILL);
        waitFor(pid);
        throwSystemError(error, "pidfd_open");
    }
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
