/*
 * Blocks the handled signals and takes them from a signalfd on a thread of its own, which records
 * the first and requests a stop through stop_. The destructor ends that thread, then lets the
 * recorded signal take its default action.
 */
#include "platform/linux/power/TerminationStop.h"

#include "core/common/ErrorDescription.h"
#include "platform/linux/power/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace halcyon::platform {
namespace {

sigset_t handledSet()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signalNumber : TerminationSignals::handled)
        ::sigaddset(&set, signalNumber);
    return set;
}

} // namespace

TerminationStop::TerminationStop()
{
    const sigset_t set = handledSet();
    // pthread_sigmask() returns its error number and does not set errno.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throwSystemError(error, "pthread_sigmask");
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_)
        throwSystemError(errno, "signalfd");
    thread_.start("termination", [this](const StoppableThread::Waiter& waiter) {
        pollfd entry{signals_.get(), POLLIN, 0};
        while (waiter.wait({&entry, 1})) {
            signalfd_siginfo info{};
            if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                continue;
            // Only the first signal is kept: SIGINT then SIGTERM leaves 2. It is stored before the
            // stop request, so work that sees the stop can read received().
            int expected = 0;
            received_.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
            stop_.request_stop();
        }
    });
}

TerminationStop::~TerminationStop()
{
    thread_.stop();
    // The raised signal stays pending while blocked; unblocking this set at the end delivers it.
    const sigset_t set = handledSet();
    // A signal still pending (or taken by the thread) ends the process as it would have
    // without this object; the work it stopped has cleaned up by now.
    if (const int signalNumber = received_.load(); signalNumber != 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace halcyon::platform
