/*
 * Plays many guests against one bridge socket from a single thread and measures how each is
 * answered. runConcurrentGuests() sizes the per-guest lists, connects every socket, sends the
 * requests and then reads through epoll until no guest is pending or the limit is reached. A guest
 * keeps its index throughout, so its socket, send time, answer and latency line up even when
 * others fail.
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
namespace {

using Clock = std::chrono::steady_clock;

// The guests of one round, each at its index in the round's answers.
struct Guests {
    GuestRound round;
    std::vector<UniqueFd> sockets;
    std::vector<Clock::time_point> sent;
    UniqueFd poller{::epoll_create1(EPOLL_CLOEXEC)};
    Clock::time_point start;
    // Guests whose request was sent and whose connection is still open; the reading loop ends at
    // zero.
    int pending = 0;
};

void connectAll(Guests& guests, const std::filesystem::path& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (auto& socket : guests.sockets) {
        // A blocking socket, so a full connection queue makes connect wait instead of failing.
        socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            ++guests.round.connectFailures;
            // The slot stays, empty, so the indices of the other guests do not shift; sendAll()
            // passes over it.
            socket.reset();
        }
    }
}

// Sends every connected guest's request and watches its socket for the answer.
void sendAll(Guests& guests, const std::string& request)
{
    guests.start = Clock::now();
    for (std::size_t i = 0; i < guests.sockets.size(); ++i) {
        UniqueFd& socket = guests.sockets[i];
        if (!socket)
            continue;
        guests.sent[i] = Clock::now();
        // MSG_NOSIGNAL turns a connection closed by the bridge into an error instead of a SIGPIPE
        // that would end the test. The socket still blocks here, so the request normally goes out
        // whole; it is made non-blocking for reading afterwards.
        if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            // Not counted as pending, so nobody waits for it: its answer stays empty and its
            // latency zero.
            socket.reset();
            continue;
        }
        ::fcntl(socket.get(), F_SETFL, O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = i;
        ::epoll_ctl(guests.poller.get(), EPOLL_CTL_ADD, socket.get(), &event);
        ++guests.pending;
    }
}

// Reads what guest i has been sent; once its connection is closed (by the bridge, or failed),
// the guest is done.
void readAnswer(Guests& guests, std::size_t i)
{
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(guests.sockets[i].get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            guests.round.answers[i].append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Nothing more for now. The registration is level-triggered, so unread data makes epoll
        // report the socket again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        const auto now = Clock::now();
        guests.round.latencies[i] =
            std::chrono::duration_cast<std::chrono::microseconds>(now - guests.sent[i]);
        // Overwritten at every close, so the value left at the end belongs to the last one.
        guests.round.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(now - guests.start);
        ::epoll_ctl(guests.poller.get(), EPOLL_CTL_DEL, guests.sockets[i].get(), nullptr);
        guests.sockets[i].reset();
        --guests.pending;
        return;
    }
}

} // namespace

GuestRound runConcurrentGuests(const std::filesystem::path& socketPath, int guests,
                               const std::string& request, std::chrono::seconds limit)
{
    const auto count = static_cast<std::size_t>(guests);
    Guests round;
    round.round.answers.resize(count);
    round.round.latencies.resize(count);
    round.sockets.resize(count);
    round.sent.resize(count);
    connectAll(round, socketPath);
    sendAll(round, request);

    const auto deadline = round.start + limit;
    epoll_event events[128];
    while (round.pending > 0 && Clock::now() < deadline) {
        // At most 100 ms, so the deadline is noticed even when no guest is answered.
        const int ready = ::epoll_wait(round.poller.get(), events, 128, 100);
        for (int e = 0; e < ready; ++e)
            readAnswer(round, events[e].data.u64);
    }
    // Guests still pending at the limit keep what they have received and a latency of zero; their
    // sockets close with the round.
    return std::move(round.round);
}

int openSocketCount()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be gone before its link is read; that entry is skipped. Sockets show as
        // links whose text begins with "socket:".
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

} // namespace halcyon::test
