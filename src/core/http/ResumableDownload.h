#pragma once

#include "core/http/HttpSessionConfiguration.h"
#include "core/http/ProxyLookup.h"
#include "core/http/ProxyRoute.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace halcyon {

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

    // Nothing is touched until run(). systemProxy: the host's proxy resolver, used until the
    // switch to the proxy-free route; usesProxy: whether a proxy applies to url (by default,
    // whether systemProxy names one).
    ResumableDownload(std::string url, std::filesystem::path file, std::int64_t size,
                      ProxyLookup systemProxy, Progress progress, ProxyTest usesProxy = {});

    // Returns when the file holds exactly size bytes. Throws CancellationError when stop is
    // requested (the file keeps what it received), SettingsError for a missing download
    // ("模板下载地址不可用（HTTP N）。"), an over-long file ("模板文件大于声明大小。"), a file that
    // cannot be created, or too many stalled attempts ("模板下载多次中断：..."), and the system
    // error when the file's size cannot be read or an over-long file cannot be truncated.
    void run(const std::stop_token& stop = {});

    // Defaults: 8, and defaultRetryDelay. Set before run().
    void setMaxStalledAttempts(int count) { maxStalledAttempts_ = count; }
    void setRetryDelay(RetryDelay delay) { retryDelay_ = std::move(delay); }
    // Timeouts of every attempt; by default HttpSessionConfiguration::templateDownload().
    void setConfiguration(const HttpSessionConfiguration& configuration)
    {
        configuration_ = configuration;
    }

    // True once attempts run with no proxy at all.
    bool direct() const noexcept { return direct_; }

    // min(2^n, 30) seconds: 2, 4, 8, 16, then 30 s.
    static std::chrono::milliseconds defaultRetryDelay(int stalledAttempt);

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
    bool direct_ = false;
    // Time of the last report from the data path; none yet means the first chunk reports.
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

} // namespace halcyon
