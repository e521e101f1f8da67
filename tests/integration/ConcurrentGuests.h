#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace halcyon::test {

// Many guests at once against one bridge socket: all connect first, then all send their
// request, then every answer is read (one thread, epoll). Runs on the calling thread.
struct GuestRound {
    std::vector<std::string> answers;                 // one per guest, in connection order
    std::vector<std::chrono::microseconds> latencies; // request sent to connection closed
    std::chrono::microseconds elapsed{0};             // first request sent to last close
    int connectFailures = 0;
};

GuestRound runConcurrentGuests(const std::filesystem::path& socket, int guests,
                               const std::string& request,
                               std::chrono::seconds limit = std::chrono::seconds(60));

// Sockets this process holds open now (entries of /proc/self/fd that are sockets).
int openSocketCount();

} // namespace halcyon::test
