/*
 * Runs a CONNECT proxy where one blocking pass serves each tunnel: read the head, record the
 * target, choose a status, connect to the origin, then copy bytes both ways until a side ends. The
 * acceptor drives this through hooks that wrap an accepted descriptor, serve it, or shut its
 * sockets down to wake a blocked call. The mutex shared with the acceptor covers the recorded
 * targets, the configured status and the storing of a tunnel's origin. A separate type holds a
 * bound port that never listens, so connections to it fail.
 */
#include "support/TestProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace halcyon::test {
namespace {

// A socket bound to 127.0.0.1 on an ephemeral port; returns the port.
int bindLoopback(int fd)
{
    // The port stays zero, which lets the kernel pick a free one; getsockname then reads the
    // choice back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind to 127.0.0.1");
    return ntohs(address.sin_port);
}

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendText(int fd, const std::string& text)
{
    return sendAll(fd, text.data(), text.size());
}

// The request's head, and what the client sent after it; none when the client went first or
// sent a head too long to be one.
std::optional<std::string> readHead(int client)
{
    std::string head;
    char buffer[16 * 1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // The size is tested before appending, so a head of exactly 16384 bytes may still grow by
        // one full read, to 32768.
        if (n <= 0 || head.size() > 16384)
            return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

// The address of a CONNECT target "host:port" on the loopback network; none for any other.
std::optional<sockaddr_in> loopbackAddress(const std::string& target)
{
    const auto colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (colon == std::string::npos || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        return std::nullopt;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    return address;
}

// Copies each side's bytes to the other until one side ends; then ends both, as a proxy tearing
// down a tunnel does.
void relay(int client, int origin)
{
    char buffer[64 * 1024];
    pollfd fds[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors count as readable too, so that the recv below reports the end;
            // ignoring them would make poll return at once forever.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // Shutting down leaves both descriptors open; the Tunnel destructor closes them once
            // the thread is joined.
            if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) {
                ::shutdown(client, SHUT_RDWR);
                ::shutdown(origin, SHUT_RDWR);
                return;
            }
        }
    }
}

} // namespace

struct TestConnectProxy::Tunnel {
    int client = -1;
    int origin = -1;
    std::thread thread;
    bool finished = false; // guarded by the proxy's mutex

    ~Tunnel()
    {
        // Join first: the thread still uses both descriptors, and a number closed too early could
        // be reused for another socket.
        if (thread.joinable())
            thread.join();
        if (client >= 0)
            ::close(client);
        if (origin >= 0)
            ::close(origin);
    }
};

TestConnectProxy::TestConnectProxy()
    : acceptor_(std::make_unique<LoopbackAcceptor<Tunnel>>(
          mutex_, LoopbackAcceptor<Tunnel>::Hooks{
                      .adopt =
                          [](int fd) {
                              auto tunnel = std::make_unique<Tunnel>();
                              tunnel->client = fd;
                              return tunnel;
                          },
                      .serve = [this](Tunnel& tunnel) { serve(tunnel); },
                      .cut =
                          [](Tunnel& tunnel) {
                              ::shutdown(tunnel.client, SHUT_RDWR);
                              // Still -1 until serve() has created the origin socket.
                              if (tunnel.origin >= 0)
                                  ::shutdown(tunnel.origin, SHUT_RDWR);
                          },
                  }))
{
    port_ = acceptor_->port();
}

TestConnectProxy::~TestConnectProxy()
{
    acceptor_->stop();
}

std::string TestConnectProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestConnectProxy::setConnectStatus(int status)
{
    std::lock_guard lock(mutex_);
    connectStatus_ = status;
}

int TestConnectProxy::connectCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(targets_.size());
}

std::vector<std::string> TestConnectProxy::connectTargets() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

void TestConnectProxy::serve(Tunnel& tunnel)
{
    const std::optional<std::string> head = readHead(tunnel.client);
    if (!head)
        return;
    // Anything after the head is already tunnel data from the client.
    const std::string early = head->substr(head->find("\r\n\r\n") + 4);
    const std::string line = head->substr(0, head->find("\r\n"));
    if (line.rfind("CONNECT ", 0) != 0) {
        sendText(tunnel.client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const std::string target = line.substr(8, line.find(' ', 8) - 8);
    int status = 0;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any refusal, so connectCount() includes CONNECTs answered with an error.
        targets_.push_back(target);
        status = connectStatus_;
    }
    const std::optional<sockaddr_in> address = loopbackAddress(target);
    // Overrides the configured status: a target outside loopback gets 403 even when
    // setConnectStatus() asked for 502.
    if (!address)
        status = 403;
    if (status != 200) {
        sendText(tunnel.client, "HTTP/1.1 " + std::to_string(status) +
                                    " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        std::lock_guard lock(mutex_);
        // Stored before connecting so that the cut hook can reach this socket, and under the same
        // lock as the stopping() check, so a stop already under way ends the tunnel here.
        tunnel.origin = origin;
        if (acceptor_->stopping())
            return;
    }
    if (::connect(origin, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        sendText(tunnel.client,
                 "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // The early bytes must reach the origin before relay() starts, since they precede whatever the
    // client sends next and relay() sees only what is still unread.
    if (!sendText(tunnel.client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
        !sendAll(origin, early.data(), early.size()))
        return;
    relay(tunnel.client, origin);
}

// Relies on fd_ being declared before port_: members initialise in that order, so the socket
// exists when it is bound.
DeadPort::DeadPort()
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , port_(bindLoopback(fd_))
{}

DeadPort::~DeadPort()
{
    ::close(fd_);
}

std::string DeadPort::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

} // namespace halcyon::test
