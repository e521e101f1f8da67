#pragma once

#include "core/http/ResumableDownload.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace halcyon {

// The SHA-256 of a download's file, read back on a thread of its own as the download announces
// its bytes: the digest overlaps the transfer instead of slowing it, and covers what an earlier
// run left in the file as well. Reads what the page cache still holds of the writes; memory is
// one buffer.
class DownloadDigest final : public DownloadWatcher {
public:
    explicit DownloadDigest(std::filesystem::path file);
    ~DownloadDigest() override; // stops the thread and waits for it
    DownloadDigest(const DownloadDigest&) = delete;
    DownloadDigest& operator=(const DownloadDigest&) = delete;

    void holds(std::int64_t bytes) override;
    void restarted() override;

    // Waits for the digest of every byte announced so far and returns it as 64 lower-case
    // hexadecimal digits. Throws the system error of reading the file back. Call once, after the
    // download.
    std::string finish();

private:
    void follow(const std::stop_token& stop);
    bool due(std::uint64_t generation, std::int64_t position) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_; // guards everything below but the thread
    std::condition_variable_any changed_;
    std::int64_t held_ = 0;
    std::uint64_t generation_ = 0; // one more at every restart
    bool waiting_ = false;         // the thread waits for more bytes
    std::int64_t waitingAt_ = 0;   // where it waits
    bool finishing_ = false;
    std::optional<std::string> result_;
    std::exception_ptr error_;
    std::jthread thread_; // last: started once the rest is made, stopped first
};

} // namespace halcyon
