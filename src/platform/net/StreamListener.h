#pragma once

#include "core/common/FileSystem.h"

#include <functional>
#include <string>

namespace halcyon::platform {

// A listening stream socket that hands over accepted connections. Made ready to accept by its
// constructor (which throws std::system_error when the address cannot be taken); accepting
// runs on a thread of the listener's own between start() and stop().
class StreamListener {
public:
    struct Handlers {
        // A connection that passed the listener's peer check: a blocking socket, close-on-exec.
        std::function<void(UniqueFd connection)> accepted;
        // A connection closed unanswered by the peer check; the text is a log line.
        std::function<void(const std::string& logLine)> refused;
    };

    virtual ~StreamListener() = default;
    // Starts the accepting thread; the handlers run on it. Call at most once.
    virtual void start(Handlers handlers) = 0;
    // Stops accepting and joins the thread: no handler runs once this returns. Idempotent.
    virtual void stop() = 0;
};

} // namespace halcyon::platform
