// kelda-vm-keeper: started by the application for each VM run, as the parent of the guest's
// network and the emulator; it keeps the guest from being unplugged when the application ends
// without stopping it (see VMKeeper). Its exit status is the emulator's: the same code, or death
// by the same signal. Usage: see platform/vm/KeeperArguments.h.
#include "VMKeeper.h"
#include "core/common/ErrorDescription.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace halcyon;

constexpr int linkDescriptor = 3;

// Ends this process the way the emulator ended.
[[noreturn]] void endLike(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(signal, SIG_DFL); // NOLINT(concurrency-mt-unsafe): one thread
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr); // NOLINT(concurrency-mt-unsafe): one thread
        ::raise(signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char** argv)
{
    // NOLINTBEGIN(concurrency-mt-unsafe): one thread
    // A terminal's Ctrl+C and hang-up are the application's to answer; SIGTERM is read in the
    // loop, so the keeper can tell whether the application is still there to answer it.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t terminations;
    sigemptyset(&terminations);
    sigaddset(&terminations, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &terminations, nullptr);
    // NOLINTEND(concurrency-mt-unsafe)
    const UniqueFd signals(::signalfd(-1, &terminations, SFD_CLOEXEC | SFD_NONBLOCK));

    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const auto parsed = platform::KeeperArguments::parse(arguments);
    bool filesOpen = parsed.has_value();
    for (std::size_t i = 0; parsed && i < parsed->files; ++i)
        filesOpen =
            filesOpen && ::fcntl(platform::KeeperArguments::keeperFileDescriptor(i), F_GETFD) >= 0;
    if (!parsed || !filesOpen || !signals || ::fcntl(linkDescriptor, F_GETFD) < 0) {
        std::cerr << "usage: kelda-vm-keeper --folder DIR --grace-ms N [--passt PATH --networks N] "
                     "[--files N] -- EMULATOR [ARGUMENT...], with the application's link as "
                     "descriptor 3 and the files after it\n";
        return 2;
    }
    // The link and the held descriptors go to none of the children (the files only to the
    // emulator, which the keeper passes them to).
    ::fcntl(linkDescriptor, F_SETFD, FD_CLOEXEC);
    for (std::size_t i = 0; i < parsed->files; ++i)
        ::fcntl(platform::KeeperArguments::keeperFileDescriptor(i), F_SETFD, FD_CLOEXEC);
    try {
        VMKeeper keeper(*parsed, linkDescriptor, signals.get(), std::cerr);
        endLike(keeper.run());
    } catch (...) {
        std::cerr << "kelda-vm-keeper: " << describeError(std::current_exception()) << "\n";
        return 1;
    }
}
