/*
 * Runs a thread that accepts connections on a listening socket and moves those that pass the peer
 * check to the accepted handler. start throws while a thread is running, and the destructor stops
 * the thread. The check and the handlers run on the accepting thread, so a slow one delays the
 * next accept. The socket is kept as a plain descriptor and is not closed here, so its owner must
 * keep it open while the loop runs.
 */
#include "platform/linux/net/AcceptLoop.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <thread>

namespace halcyon::platform {

AcceptLoop::AcceptLoop(int listeningSocket, PeerCheck check)
    : listeningSocket_(listeningSocket)
    , check_(std::move(check))
{}

AcceptLoop::~AcceptLoop()
{
    stop();
}

void AcceptLoop::start(StreamListener::Handlers handlers)
{
    if (thread_.running())
        throw std::logic_error("AcceptLoop started twice");
    thread_.start("accept", [this, handlers = std::move(handlers)](
                                const StoppableThread::Waiter& waiter) { run(waiter, handlers); });
}

void AcceptLoop::stop()
{
    thread_.stop();
}

void AcceptLoop::run(const StoppableThread::Waiter& waiter,
                     const StreamListener::Handlers& handlers)
{
    while (true) {
        pollfd waits[1] = {{listeningSocket_, POLLIN, 0}};
        // A false return ends the loop, and with it the thread's work.
        if (!waiter.wait(waits))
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
            // accept4 can fail although the socket was reported readable, for example when the
            // peer has already gone; one failed connection must not end the loop.
            continue;
        }
        if (auto refusal = check_(peer, size)) {
            // The connection is closed before the handler runs, so the refused peer does not stay
            // connected while the refusal is reported.
            connection.reset();
            if (handlers.refused)
                handlers.refused(*refusal);
            continue;
        }
        handlers.accepted(std::move(connection));
    }
}

} // namespace halcyon::platform
