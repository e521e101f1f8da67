/*
 * Carries signals out of handler context through a pipe. forwardSignal() writes the signal's
 * number as one byte to the descriptor in signalPipe, the notifier wakes the event loop, and
 * drain() passes each byte to the handler. The pipe and notifier must exist before the signal
 * actions are installed, and the actions are reset before the pipe goes.
 */
#include "platform/linux/power/TerminationSignals.h"

#include "core/common/ErrorDescription.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace halcyon::platform {
namespace {

static_assert(SIGTERM == 15 && SIGINT == 2 && SIGHUP == 1);

// The handler may only reach plain data: the write end of the current instance's pipe.
std::atomic<int> signalPipe{-1};

extern "C" void forwardSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; losing this byte loses nothing the reader needs.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe.load(), &byte, 1);
    errno = savedErrno;
}

void setAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler; // NOLINT(cppcoreguidelines-pro-type-union-access): C API
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signalNumber, &action, nullptr) != 0)
        throwSystemError(errno, "sigaction");
}

} // namespace

TerminationSignals::TerminationSignals(Handler handler)
    : handler_(std::move(handler))
{
    int ends[2] = {-1, -1};
    // Non-blocking at both ends: a full pipe can't hang the signal handler, and drain() gets an
    // error instead of waiting once the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throwSystemError(errno, "pipe2");
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    // The exchange succeeds only while no pipe is registered, so a second instance throws before
    // it touches the first one's pipe or the signal actions.
    int expected = -1;
    if (!signalPipe.compare_exchange_strong(expected, writeEnd_.get()))
        throw std::logic_error("termination signals are already handled in this process");

    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { drain(); });
    for (const int signalNumber : handled)
        setAction(signalNumber, forwardSignal);
}

TerminationSignals::~TerminationSignals()
{
    for (const int signalNumber : handled) {
        try {
            setAction(signalNumber, SIG_DFL);
        } catch (const std::system_error&) { // NOLINT(bugprone-empty-catch): nothing to restore
        }
    }
    signalPipe.store(-1);
}

void TerminationSignals::drain()
{
    // With 20 bytes waiting, the reads return 16, then 4, then fail with EAGAIN, which ends the
    // loop.
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(readEnd_.get(), bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            handler_(bytes[i]);
    }
}

} // namespace halcyon::platform
