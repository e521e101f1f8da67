#pragma once

#include "core/common/FileSystem.h"

#include <atomic>
#include <functional>
#include <poll.h>
#include <span>
#include <string>
#include <thread>

namespace halcyon::platform {

// A worker thread that waits on descriptors and can be stopped or woken from any other thread
// at any moment: the one stop-and-wake signal (an eventfd polled beside the thread's own
// descriptors) that the platform's waiting threads share instead of each writing its own loop.
class StoppableThread {
public:
    // What the thread's body waits with.
    class Waiter {
    public:
        // Waits until one of fds is ready (their revents are set), timeoutMilliseconds pass (-1:
        // no limit), wake() is called, or a stop is requested. False once a stop is requested:
        // the body should return then. Interrupted waits are resumed.
        bool wait(std::span<pollfd> fds, int timeoutMilliseconds = -1) const;
        bool stopRequested() const;

    private:
        friend class StoppableThread;
        explicit Waiter(const StoppableThread& thread)
            : thread_(thread)
        {}
        const StoppableThread& thread_;
    };

    // Throws the system's error when the signal cannot be made.
    StoppableThread();
    // Stops the thread.
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs body on a new thread named name (up to 15 characters show). Once stopped, a thread
    // may be started again. Throws std::logic_error while one runs.
    void start(std::string name, std::function<void(const Waiter&)> body);
    // Asks the body to return and waits for it; once this returns the body has ended. Safe to
    // call again, or without a running thread. Never call it from the body itself.
    void stop();
    // Ends the body's current wait (or its next one) without stopping it.
    void wake() const;
    bool running() const { return thread_.joinable(); }

private:
    UniqueFd signal_;
    std::atomic<bool> stopRequested_ = false;
    std::thread thread_;
};

} // namespace halcyon::platform
