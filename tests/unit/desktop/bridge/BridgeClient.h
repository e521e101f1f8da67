#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace halcyon::test {

// A guest's side of one exchange over a real UNIX socket, run on a thread of its own so the
// bridge's main thread keeps turning. Sends bytes (then ends its sending side when
// endAfterSending), and reads until the bridge closes.
std::future<std::string> startExchange(const std::filesystem::path& socket, std::string bytes,
                                       bool endAfterSending = false);

// Spins the Qt event loop until the future is ready or the time is up; answers whether it was.
template <typename T>
bool waitWithEvents(std::future<T>& future,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

// The request line for key.
std::string nodeRequest(const std::string& key);

} // namespace halcyon::test

#include <QCoreApplication>

template <typename T>
bool halcyon::test::waitWithEvents(std::future<T>& future, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        future.wait_for(std::chrono::milliseconds(1));
    }
    return true;
}
