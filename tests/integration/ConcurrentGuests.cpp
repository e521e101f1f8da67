/*
 * Plays many clients against one Unix stream socket from a single thread and records what each one
 * got back and how long it took. All connections are opened before the first request goes out, so
 * they overlap; one epoll loop then collects answers until every peer has closed or the time limit
 * passes. A guest's socket, send time, answer and latency share one index, which also travels in
 * the epoll event. A separate helper counts this process's open sockets.
 */
#include "ConcurrentGuests.h"

#include "core/common/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halcyon::test {

GuestRound runConcurrentGuests(const std::filesystem::path& socketPath, int guests,
                               const std::string& request, std::chrono::seconds limit)
{
    using Clock = std::chrono::steady_clock;
    GuestRound round;
    round.answers.resize(static_cast<std::size_t>(guests));
    round.latencies.resize(static_cast<std::size_t>(guests));
    std::vector<UniqueFd> sockets(static_cast<std::size_t>(guests));
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(guests));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (auto& socket : sockets) {
        socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            ++round.connectFailures;
            socket.reset();
        }
    }

    UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
    int pending = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!sockets[i])
            continue;
        sent[i] = Clock::now();
        // The socket is still blocking here, so a short count means failure rather than a full
        // buffer. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
        // end the test process.
        if (::send(sockets[i].get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            sockets[i].reset();
            continue;
        }
        ::fcntl(sockets[i].get(), F_SETFL, O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = i;
        ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, sockets[i].get(), &event);
        ++pending;
    }

    const auto deadline = start + limit;
    epoll_event events[128];
    // Waiting at most 100 ms at a time lets the loop notice the deadline even when no guest has
    // news. A guest still open then keeps its partial answer and a zero latency.
    while (pending > 0 && Clock::now() < deadline) {
        const int ready = ::epoll_wait(poller.get(), events, 128, 100);
        for (int e = 0; e < ready; ++e) {
            const std::size_t i = events[e].data.u64;
            char buffer[4096];
            while (true) {
                const ssize_t n = ::recv(sockets[i].get(), buffer, sizeof buffer, 0);
                if (n > 0) {
                    round.answers[i].append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                // Nothing more to read for now. Epoll is level-triggered here, so a socket with
                // unread data is reported again.
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                // Closed by the bridge (or failed): this guest is done.
                const auto now = Clock::now();
                round.latencies[i] =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - sent[i]);
                // Overwritten at each close, so the last one leaves the time of the whole round.
                round.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start);
                ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, sockets[i].get(), nullptr);
                sockets[i].reset();
                --pending;
                break;
            }
        }
    }
    return round;
}

int openSocketCount()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

} // namespace halcyon::test
