/*
 * Runs a body on a thread whose waits poll an eventfd beside the body's own descriptors, so
 * another thread can end them. A wake only signals the eventfd, while a stop also sets a flag that
 * makes the wait return false.
 */
#include "platform/posix/StoppableThread.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace {

void drain(int fd)
{
    // One read takes the whole count and resets it, so three wakes are drained together; the next
    // read fails with EAGAIN and ends the loop.
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace

StoppableThread::StoppableThread()
    : signal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!signal_)
        throwSystemError(errno, "eventfd");
}

StoppableThread::~StoppableThread()
{
    stop();
}

void StoppableThread::start(std::string name, std::function<void(const Waiter&)> body)
{
    if (thread_.joinable())
        throw std::logic_error("StoppableThread started twice");
    // A body that returned without waiting again leaves the last stop's signal unread, which would
    // cut short the new body's first wait.
    stopRequested_ = false;
    drain(signal_.get());
    thread_ = std::thread([this, name = std::move(name), body = std::move(body)] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        body(Waiter(*this));
    });
}

void StoppableThread::stop()
{
    if (!thread_.joinable())
        return;
    // Set before the wake: a wait that drained the signal while the flag was still false would go
    // on, and the join could hang.
    stopRequested_ = true;
    wake();
    thread_.join();
}

void StoppableThread::wake() const
{
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of overflow, which wakes cannot reach in practice.
    std::ignore = ::write(signal_.get(), &one, sizeof one);
}

bool StoppableThread::Waiter::stopRequested() const
{
    return thread_.stopRequested_;
}

bool StoppableThread::Waiter::wait(std::span<pollfd> fds, int timeoutMilliseconds) const
{
    std::vector<pollfd> waits(fds.begin(), fds.end());
    waits.push_back({thread_.signal_.get(), POLLIN, 0});
    while (!stopRequested()) {
        const int ready =
            ::poll(waits.data(), static_cast<nfds_t>(waits.size()), timeoutMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throwSystemError(errno, "poll");
        for (std::size_t i = 0; i < fds.size(); ++i)
            fds[i].revents = waits[i].revents;
        if (waits.back().revents != 0)
            drain(thread_.signal_.get());
        return !stopRequested();
    }
    return false;
}

} // namespace halcyon::platform
