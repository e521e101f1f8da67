#include "platform/posix/ExchangeLoop.h"

#include "core/common/ErrorDescription.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace halcyon::platform {
using Clock = std::chrono::steady_clock;

namespace {

void makeNonBlocking(int socket)
{
    const int flags = ::fcntl(socket, F_GETFL);
    // A socket that stays blocking would stall the loop: it fails at its first read instead.
    if (flags >= 0)
        std::ignore = ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

struct ExchangeLoop::Operation {
    int socket = -1;
    bool reading = true;
    std::string buffer; // the line so far, or the bytes to write
    std::size_t written = 0;
    std::optional<ReadFailure> failure;
    LineHandler lineHandler;
    WriteHandler writeHandler;
    Clock::time_point deadline;
    std::multimap<Clock::time_point, std::uint64_t>::iterator deadlineEntry;
};

ExchangeLoop::ExchangeLoop(Limits limits)
    : limits_(limits)
    , epoll_(::epoll_create1(EPOLL_CLOEXEC))
{
    if (!epoll_)
        throwSystemError(errno, "epoll_create1");
    thread_.start("exchanges", [this](const StoppableThread::Waiter& waiter) { run(waiter); });
}

ExchangeLoop::~ExchangeLoop()
{
    stop();
}

void ExchangeLoop::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.stop();
    const std::lock_guard lock(mutex_);
    operations_.clear();
    deadlines_.clear();
}

void ExchangeLoop::readLine(int socket, LineHandler handler)
{
    auto operation = std::make_unique<Operation>();
    operation->socket = socket;
    operation->reading = true;
    operation->lineHandler = std::move(handler);
    operation->deadline = Clock::now() + limits_.lineDeadline;
    add(std::move(operation));
}

void ExchangeLoop::write(int socket, std::string bytes, WriteHandler handler)
{
    auto operation = std::make_unique<Operation>();
    operation->socket = socket;
    operation->reading = false;
    operation->buffer = std::move(bytes);
    operation->writeHandler = std::move(handler);
    operation->deadline = Clock::now() + limits_.writeDeadline;
    add(std::move(operation));
}

void ExchangeLoop::add(std::unique_ptr<Operation> operation)
{
    makeNonBlocking(operation->socket);
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        const std::uint64_t id = nextId_++;
        epoll_event event{};
        event.events = operation->reading ? EPOLLIN : EPOLLOUT;
        event.data.u64 = id;
        // A socket that cannot be watched is given up on at once, by the loop like any other.
        const bool watched =
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, operation->socket, &event) == 0;
        operation->deadlineEntry =
            deadlines_.emplace(watched ? operation->deadline : Clock::now(), id);
        operations_.emplace(id, std::move(operation));
    }
    thread_.wake();
}

bool ExchangeLoop::advance(Operation& operation, std::size_t maximumLineLength)
{
    if (!operation.reading) {
        while (operation.written < operation.buffer.size()) {
            const ssize_t sent =
                ::send(operation.socket, operation.buffer.data() + operation.written,
                       operation.buffer.size() - operation.written, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            if (sent <= 0)
                return true; // the peer has gone: nothing more to do
            operation.written += static_cast<std::size_t>(sent);
        }
        return true;
    }

    char chunk[4096];
    for (;;) {
        // At most one byte past the limit is taken: it is enough to know the line is too long.
        const std::size_t room = maximumLineLength + 1 - operation.buffer.size();
        const ssize_t seen =
            ::recv(operation.socket, chunk, std::min(room, sizeof chunk), MSG_PEEK);
        if (seen < 0 && errno == EINTR)
            continue;
        if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (seen <= 0) {
            operation.failure = ReadFailure::interrupted;
            return true;
        }
        // Only the line and its line feed are taken from the socket, never what follows.
        const auto* lineFeed =
            static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(seen)));
        const auto take = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - chunk) + 1
                                              : static_cast<std::size_t>(seen);
        ssize_t taken = 0;
        do {
            taken = ::recv(operation.socket, chunk, take, 0);
        } while (taken < 0 && errno == EINTR);
        if (taken != static_cast<ssize_t>(take)) {
            operation.failure = ReadFailure::interrupted;
            return true;
        }
        if (lineFeed != nullptr) {
            operation.buffer.append(chunk, take - 1);
            return true;
        }
        operation.buffer.append(chunk, take);
        if (operation.buffer.size() > maximumLineLength) {
            operation.failure = ReadFailure::tooLong;
            return true;
        }
    }
}

void ExchangeLoop::finish(std::uint64_t id)
{
    std::unique_ptr<Operation> operation;
    {
        const std::lock_guard lock(mutex_);
        const auto found = operations_.find(id);
        if (found == operations_.end())
            return;
        operation = std::move(found->second);
        operations_.erase(found);
        deadlines_.erase(operation->deadlineEntry);
    }
    // Fails only for a socket that was never watched; either way it is watched no more.
    std::ignore = ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, operation->socket, nullptr);
    if (operation->reading)
        operation->lineHandler(Line{std::move(operation->buffer), operation->failure});
    else
        operation->writeHandler();
}

void ExchangeLoop::run(const StoppableThread::Waiter& waiter)
{
    epoll_event events[64];
    for (;;) {
        int timeout = -1;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            if (!deadlines_.empty()) {
                const auto left = deadlines_.begin()->first - Clock::now();
                // Rounded up: waking a moment early would only spin.
                timeout = static_cast<int>(std::clamp<std::int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 60000));
            }
        }
        // The epoll set is readable while any of its sockets is ready.
        pollfd set[1] = {{epoll_.get(), POLLIN, 0}};
        if (!waiter.wait(set, timeout))
            return;
        const int ready = ::epoll_wait(epoll_.get(), events, 64, 0);
        if (ready < 0 && errno != EINTR)
            return; // only a broken epoll set fails here; nothing could be watched any more
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t id = events[i].data.u64;
            Operation* operation = nullptr;
            {
                const std::lock_guard lock(mutex_);
                const auto found = operations_.find(id);
                if (found != operations_.end())
                    operation = found->second.get();
            }
            // Only this thread changes or removes an operation once it has been added.
            if (operation != nullptr && advance(*operation, limits_.maximumLineLength))
                finish(id);
        }
        std::vector<std::uint64_t> due;
        {
            const std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (auto entry = deadlines_.begin(); entry != deadlines_.end() && entry->first <= now;
                 ++entry)
                due.push_back(entry->second);
            for (const std::uint64_t id : due) {
                auto& operation = *operations_.at(id);
                if (operation.reading)
                    operation.failure = ReadFailure::interrupted;
            }
        }
        for (const std::uint64_t id : due)
            finish(id);
    }
}

} // namespace halcyon::platform
