#pragma once

#include "core/http/HttpSessionConfiguration.h"
#include "core/http/ProxyLookup.h"
#include "core/http/ProxyRoute.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace halcyon {

// Hears what the download's file holds, on the thread that runs the download: whatever follows
// the file as it grows (its digest) reads only what holds() has announced.
class DownloadWatcher {
public:
    virtual ~DownloadWatcher() = default;
    // The file's first bytes bytes are written and stay as they are until restarted().
    virtual void holds(std::int64_t bytes) = 0;
    // The file is about to be emptied and written again from its start.
    virtual void restarted() = 0;
};

// The failures a download ends with for reasons of its own.
enum class DownloadFailure {
    unavailable,         // 403, 404, 416 or a redirect that was not followed; status says which
    longerThanDeclared,  // more bytes than the declared size, or a server that says so
    shorterThanDeclared, // a server that says the file is smaller than the declared size
    interrupted,         // too many attempts without new bytes; cause is the last one's error
};

// Fetches one large file of known size into a file on disk with open-ended range requests,
// surviving broken connections, restarts (a later run continues from what the file holds) and
// a broken proxy (one switch to the proxy-free route). Gives up only after a run of consecutive
// attempts that brought no new bytes.
//
// Synchronous: run() does all its work, callbacks included, on the calling thread; the only
// input from other threads is the stop token. One instance serves one run().
class ResumableDownload {
public:
    // Called with the bytes the file holds and the declared total: at the start of every pass,
    // and while data arrives at most once per half second. On the thread that runs run().
    using Progress = std::function<void(std::int64_t bytes, std::int64_t total)>;
    // The pause before retrying after the n-th consecutive attempt without new bytes.
    using RetryDelay = std::function<std::chrono::milliseconds(int stalledAttempt)>;
    // The error run() ends with for a failure of its own.
    using FailureError = std::function<std::exception_ptr(DownloadFailure failure, long status,
                                                          const std::exception_ptr& cause)>;

    // Nothing is touched until run(). systemProxy: the host's proxy resolver, used until the
    // switch to the proxy-free route; usesProxy: whether a proxy applies to url (by default,
    // whether systemProxy names one).
    ResumableDownload(std::string url, std::filesystem::path file, std::int64_t size,
                      ProxyLookup systemProxy, Progress progress, ProxyTest usesProxy = {});

    // Returns when the file holds exactly size bytes. Throws CancellationError when stop is
    // requested (the file keeps what it received), SettingsError "无法创建下载文件。" for a file
    // that cannot be created, the failure error (templateFailure unless set) for a missing
    // download, a file of another size than declared (as the server says it, or as it comes)
    // or too many stalled attempts, and the system error when the file's size cannot be read or
    // an over-long file cannot be truncated. An attempt that brings fewer than the
    // configuration's stallBytes counts as one without new bytes, so a dripping server ends too.
    void run(const std::stop_token& stop = {});

    // Defaults: 8, and defaultRetryDelay. Set before run().
    void setMaxStalledAttempts(int count) { maxStalledAttempts_ = count; }
    void setRetryDelay(RetryDelay delay) { retryDelay_ = std::move(delay); }
    // Timeouts of every attempt; by default HttpSessionConfiguration::templateDownload().
    void setConfiguration(const HttpSessionConfiguration& configuration)
    {
        configuration_ = configuration;
    }
    void setFailureError(FailureError failureError) { failureError_ = std::move(failureError); }
    // Not owned; told of the file's bytes as they become final. Set before run().
    void setWatcher(DownloadWatcher* watcher) { watcher_ = watcher; }

    // True once attempts run with no proxy at all.
    bool direct() const noexcept { return direct_; }

    // min(2^n, 30) seconds: 2, 4, 8, 16, then 30 s.
    static std::chrono::milliseconds defaultRetryDelay(int stalledAttempt);

    // The template archive's errors: SettingsError "模板下载地址不可用（HTTP N）。",
    // "模板文件大于声明大小。", "模板文件小于声明大小。",
    // "模板下载多次中断：<cause>。可稍后重试，已下载部分会保留。".
    static std::exception_ptr templateFailure(DownloadFailure failure, long status,
                                              const std::exception_ptr& cause);

private:
    void attempt(std::int64_t start, const std::stop_token& stop);

    std::string url_;
    std::filesystem::path file_;
    std::int64_t total_;
    ProxyRoute route_;
    Progress progress_;
    HttpSessionConfiguration configuration_ = HttpSessionConfiguration::templateDownload();
    int maxStalledAttempts_ = 8;
    RetryDelay retryDelay_ = &ResumableDownload::defaultRetryDelay;
    FailureError failureError_ = &ResumableDownload::templateFailure;
    DownloadWatcher* watcher_ = nullptr;
    bool direct_ = false;
    // Time of the last report from the data path; none yet means the first chunk reports.
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

} // namespace halcyon
