#pragma once

#include "core/common/FileSystem.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace halcyon::test {

// Guests that connect to a bridge socket and send their request a byte at a time, slowly (white
// space, so the line stays a valid start of JSON however long it drips), on a thread of their
// own until they go.
class SlowGuests {
public:
    SlowGuests(const std::filesystem::path& socket, int count,
               std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~SlowGuests();
    SlowGuests(const SlowGuests&) = delete;
    SlowGuests& operator=(const SlowGuests&) = delete;

    int connected() const { return static_cast<int>(sockets_.size()); }
    // How many of them have been answered by now.
    int answered() const;

private:
    std::vector<UniqueFd> sockets_;
    std::atomic<bool> stop_ = false;
    std::thread dripping_;
};

} // namespace halcyon::test
