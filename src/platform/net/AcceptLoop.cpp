/*
 * Waits for connections on a listening socket, on a thread of its own, and hands over those whose
 * peer address the caller's check lets through; a refused peer is disconnected before the refusal
 * is reported. start() launches the thread, and stop(), which the destructor calls as well, wakes
 * it through an eventfd and joins it. The check and both handlers run on that thread, so a slow
 * one holds up the next accept as well as stop().
 */
#include "platform/net/AcceptLoop.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace halcyon::platform {

AcceptLoop::AcceptLoop(int listeningSocket, PeerCheck check)
    : listeningSocket_(listeningSocket)
    , check_(std::move(check))
    , stopSignal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!stopSignal_)
        throwSystemError(errno, "eventfd");
}

AcceptLoop::~AcceptLoop()
{
    stop();
}

void AcceptLoop::start(StreamListener::Handlers handlers)
{
    if (thread_.joinable())
        throw std::logic_error("AcceptLoop started twice");
    thread_ = std::thread([this, handlers = std::move(handlers)] { run(handlers); });
}

// Call this from a thread other than the loop's: a handler calling it would make the thread join
// itself.
void AcceptLoop::stop()
{
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of overflow, which a single stop cannot reach.
    std::ignore = ::write(stopSignal_.get(), &one, sizeof one);
    thread_.join();
}

void AcceptLoop::run(const StreamListener::Handlers& handlers)
{
    while (true) {
        pollfd waits[2] = {{listeningSocket_, POLLIN, 0}, {stopSignal_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop signal is looked at first, so a stop wins over connections still waiting.
        if (waits[1].revents != 0)
            return;
        if (waits[0].revents == 0)
            continue;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        UniqueFd connection(
            ::accept4(listeningSocket_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors: give the exchanges in progress a moment to finish rather than
            // spinning on a socket that stays readable.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (auto refusal = check_(peer, size)) {
            connection.reset();
            if (handlers.refused)
                handlers.refused(*refusal);
            continue;
        }
        handlers.accepted(std::move(connection));
    }
}

} // namespace halcyon::platform
