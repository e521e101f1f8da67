#pragma once

#include "platform/net/StreamListener.h"
#include "platform/posix/StoppableThread.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace halcyon::platform {

// The accepting thread shared by the stream listeners: waits on the listening socket and on a
// stop signal, accepts, and lets a peer check pass the connection on or refuse it.
class AcceptLoop {
public:
    // Answers nothing to pass the connection on, or the log line for refusing it.
    using PeerCheck =
        std::function<std::optional<std::string>(const sockaddr_storage& peer, socklen_t size)>;

    AcceptLoop(int listeningSocket, PeerCheck check);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    void start(StreamListener::Handlers handlers);
    void stop();

private:
    void run(const StoppableThread::Waiter& waiter, const StreamListener::Handlers& handlers);

    int listeningSocket_;
    PeerCheck check_;
    StoppableThread thread_;
};

} // namespace halcyon::platform
