#pragma once

#include "core/common/FileSystem.h"
#include "platform/posix/StoppableThread.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::platform {

// The socket work of many one-line exchanges, on one thread of its own (epoll): reading each
// peer's request line and writing its answer. A slow or silent peer holds nothing but its own
// socket, never a thread, so it cannot delay anyone else, and no descriptor is needed per
// exchange beyond the socket itself.
class ExchangeLoop {
public:
    struct Limits {
        // The longest line accepted, without its line feed.
        std::size_t maximumLineLength = 4095;
        // For the whole line, from readLine() on: a peer cannot stretch it a byte at a time.
        std::chrono::milliseconds lineDeadline{10000};
        // For the whole answer, from write() on.
        std::chrono::milliseconds writeDeadline{10000};
    };

    enum class ReadFailure {
        tooLong,     // more than maximumLineLength bytes without a line feed
        interrupted, // end of stream, a read error, or the deadline passed
    };
    struct Line {
        std::string text; // without its line feed
        std::optional<ReadFailure> failure;
    };
    using LineHandler = std::function<void(Line)>;
    using WriteHandler = std::function<void()>;

    explicit ExchangeLoop(Limits limits);
    // Stops the thread; handlers not run yet are dropped.
    ~ExchangeLoop();
    ExchangeLoop(const ExchangeLoop&) = delete;
    ExchangeLoop& operator=(const ExchangeLoop&) = delete;

    // Reads socket up to and including its first line feed, and nothing after it. The socket is
    // made non-blocking and must stay open until handler has run, on the loop's thread.
    void readLine(int socket, LineHandler handler);
    // Writes bytes to socket; handler runs on the loop's thread once all are written, the peer
    // has gone or the deadline has passed (nothing more is reported: the answer is best effort).
    void write(int socket, std::string bytes, WriteHandler handler);
    // Stops the thread; handlers not run yet are dropped. Idempotent.
    void stop();

private:
    struct Operation;

    void add(std::unique_ptr<Operation> operation);
    void run(const StoppableThread::Waiter& waiter);
    // Moves the operation on; true when it has finished.
    static bool advance(Operation& operation, std::size_t maximumLineLength);
    void finish(std::uint64_t id);

    const Limits limits_;
    UniqueFd epoll_;
    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Operation>> operations_;
    std::multimap<std::chrono::steady_clock::time_point, std::uint64_t> deadlines_;
    bool stopping_ = false;
    StoppableThread thread_;
};

} // namespace halcyon::platform
