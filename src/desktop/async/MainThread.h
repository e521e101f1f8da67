#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace halcyon {

// Where work posted from other threads is run on the main thread, for as long as it lives. The
// program makes one on its main thread right after its application object and lets it go before
// that object goes: work still waiting then, and work posted while none lives, is dropped.
class MainThreadInbox {
public:
    MainThreadInbox();
    ~MainThreadInbox();
    MainThreadInbox(const MainThreadInbox&) = delete;
    MainThreadInbox& operator=(const MainThreadInbox&) = delete;

private:
    std::unique_ptr<QObject> receiver_;
};

// The one way work gets back to the main thread. From any thread, the work is posted to the
// living MainThreadInbox and runs on the main thread in the order of the calls. The receiver is
// held weakly and looked at only there, so work for a receiver that has gone in between does
// nothing and touches nothing.
void postToMainThread(std::function<void()> work);

// Starts work on pool. Like postToMainThread, the hand-over is one ThreadSanitizer can follow
// (Debian's Qt is not instrumented and its mutexes wait on futexes it cannot see).
void startOnPool(QThreadPool* pool, std::function<void()> work);

template <class Receiver, class Work>
void onMainThread(const QPointer<Receiver>& receiver, Work work)
{
    postToMainThread([receiver, work = std::move(work)]() mutable {
        if (receiver)
            work(*receiver);
    });
}

// What work on a worker thread came to: its value, or the exception it ended with.
template <class Result> struct Outcome {
    std::optional<Result> value;
    std::exception_ptr error;
};
template <> struct Outcome<void> {
    std::exception_ptr error;
};

// Runs work on pool (the global pool when none is given) and hands its Outcome to done on the
// main thread, while receiver exists. An exception that leaves work is the outcome's error.
template <class Receiver, class Work, class Done>
void inBackground(Receiver* receiver, Work work, Done done, QThreadPool* pool = nullptr)
{
    using Result = std::invoke_result_t<Work&>;
    QPointer<Receiver> weak(receiver);
    auto task = [weak, work = std::move(work), done = std::move(done)]() mutable {
        Outcome<Result> outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        onMainThread(weak, [outcome = std::move(outcome), done = std::move(done)](
                               Receiver& self) mutable { done(self, std::move(outcome)); });
    };
    startOnPool(pool != nullptr ? pool : QThreadPool::globalInstance(), std::move(task));
}

} // namespace halcyon
