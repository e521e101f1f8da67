#pragma once

#include "support/LoopbackAcceptor.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halcyon::test {

// A real HTTP proxy on 127.0.0.1 that tunnels CONNECT requests (to 127.0.0.0/8 only, other
// targets get 403). connectStatus, when not 200, answers every CONNECT with that status and no
// tunnel, as a proxy that cannot reach the origin does. Requests other than CONNECT get 405.
class TestConnectProxy {
public:
    TestConnectProxy();
    ~TestConnectProxy(); // closes every tunnel and joins the threads
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    int port() const { return port_; }
    std::string url() const; // "http://127.0.0.1:PORT"

    void setConnectStatus(int status);
    int connectCount() const; // CONNECT requests received
    std::vector<std::string> connectTargets() const;

private:
    struct Tunnel;
    void serve(Tunnel& tunnel);

    int port_ = 0;

    mutable std::mutex mutex_; // guards everything below
    int connectStatus_ = 200;
    std::vector<std::string> targets_;
    // Last: gone before what its threads use.
    std::unique_ptr<LoopbackAcceptor<Tunnel>> acceptor_;
};

// A port on 127.0.0.1 that refuses every connection: bound, never listening, held until the
// object goes so nothing else takes it. Its url() is a proxy URL for a dead proxy.
class DeadPort {
public:
    DeadPort();
    ~DeadPort();
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;

    int port() const { return port_; }
    std::string url() const; // "http://127.0.0.1:PORT"

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace halcyon::test
