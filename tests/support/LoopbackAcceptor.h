#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halcyon::test {

// A TCP socket listening on 127.0.0.1 on a free port; returns it and sets port. Throws
// std::runtime_error when it cannot listen.
int listenOnLoopback(int& port);

// The listening side of the stand-in servers: accepts on 127.0.0.1 and serves every connection
// on a thread of its own until stop().
//
// Connection is the server's own type: it has a std::thread `thread` and a bool `finished`, and
// its destructor joins the thread and closes what it holds. The server's mutex guards the
// connections and stopping().
template <typename Connection> class LoopbackAcceptor {
public:
    struct Hooks {
        // Under the mutex: the connection for a newly accepted descriptor.
        std::function<std::unique_ptr<Connection>(int fd)> adopt;
        // On the connection's thread.
        std::function<void(Connection&)> serve;
        // Under the mutex, at stop(): makes a serving thread return (shuts its sockets down).
        std::function<void(Connection&)> cut;
    };

    LoopbackAcceptor(std::mutex& mutex, Hooks hooks)
        : mutex_(mutex)
        , hooks_(std::move(hooks))
        , listener_(listenOnLoopback(port_))
        , acceptor_([this] { acceptLoop(); })
    {}
    ~LoopbackAcceptor() { stop(); }
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    int port() const { return port_; }
    // Under the mutex: whether stop() has begun.
    bool stopping() const { return stopping_; }

    // Cuts every connection, stops accepting, then calls wake (outside the mutex, for serving
    // threads that wait on something else) and joins every thread. Later calls do nothing.
    void stop(const std::function<void()>& wake = {})
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            stopping_ = true;
            for (auto& connection : connections_)
                hooks_.cut(*connection);
        }
        if (wake)
            wake();
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::vector<std::unique_ptr<Connection>> remaining;
        {
            std::lock_guard lock(mutex_);
            remaining.swap(connections_);
        }
        remaining.clear(); // joins
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::erase_if(connections_, [](const auto& c) { return c->finished; });
            Connection* raw = connections_.emplace_back(hooks_.adopt(fd)).get();
            raw->thread = std::thread([this, raw] {
                hooks_.serve(*raw);
                std::lock_guard done(mutex_);
                raw->finished = true;
            });
        }
    }

    std::mutex& mutex_;
    Hooks hooks_;
    int port_ = 0;
    int listener_ = -1;
    bool stopping_ = false;                                // guarded by mutex_
    std::vector<std::unique_ptr<Connection>> connections_; // guarded by mutex_
    std::thread acceptor_;
};

} // namespace halcyon::test
