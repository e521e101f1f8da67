#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace halcyon {

// Local caching. No local HTTP cache exists here, so both policies always fetch from the origin;
// the policy is kept so each client states what it relies on.
enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

// What every request of one client shares. Ephemeral: nothing (cookies, credentials, cache)
// outlives a request.
struct HttpSessionConfiguration {
    // The stall deadline: fewer than stallBytes in either direction within this long ends the
    // request (connecting included).
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    // 1: only a transfer that moves no byte at all stalls; more: a line that drips stalls too.
    std::int64_t stallBytes = 1;
    // The whole transfer may take at most this long.
    std::chrono::milliseconds resourceTimeout = std::chrono::hours(24 * 7);
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    // False: a redirect is not followed; the 3xx response itself is the answer.
    bool followRedirects = true;
    // Largest response body a client collects in memory (feeds, service answers).
    std::size_t maximumBodyBytes = 4194304;
    // The PEM bundle TLS peers are verified against in place of the system store; empty: the
    // system store. The entry decides it (Deployment::caFile).
    std::filesystem::path caFile;

    // The defaults above: 60 s without data, 7 days in all.
    static HttpSessionConfiguration ephemeral();
    // Update feed: 30 s without data, 10 minutes in all, no local cache.
    static HttpSessionConfiguration updates();
    // Template feed: 30 s without data, 10 minutes in all, no local cache.
    static HttpSessionConfiguration templateFeed();
    // Node service: 15 s without data, 25 s in all, redirects refused.
    static HttpSessionConfiguration nodeService();
    // Template and update archives: less than 32 KiB in 60 s stalls, 7 days in all (an archive of
    // gigabytes takes what its line needs), no local cache.
    static HttpSessionConfiguration templateDownload();

    // This configuration trusting caFile in place of the system store (empty: the system store);
    // how a client takes the deployment's CA file: updates().trusting(deployment.caFile).
    HttpSessionConfiguration trusting(std::filesystem::path caFile) const;
};

} // namespace halcyon
