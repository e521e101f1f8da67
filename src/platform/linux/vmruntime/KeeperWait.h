#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace halcyon::platform {

// The VM keeper of an earlier run holds the workspace lock until its emulator has ended, which
// after a crash of the application is the guest's clean shutdown (at most the keeper's grace).
namespace KeeperWait {

inline constexpr const char* keeperProgram = "kelda-vm-keeper";

// Whether a process of this user running keeperProgram holds file open. If one does, calls
// found, then waits until that process has ended, at most longest or until stop is requested.
// Blocks: for a worker thread.
bool waitWhileHolding(const std::filesystem::path& file, std::chrono::milliseconds longest,
                      const std::function<void()>& found, const std::stop_token& stop);

} // namespace KeeperWait
} // namespace halcyon::platform
