#pragma once

#include "core/http/HttpHeaders.h"
#include "core/http/HttpSessionConfiguration.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace halcyon {

// One HTTP request. Built by the caller, sent unchanged by either route of a client.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body; // sent when not empty, or always for POST and PUT
    // When set, replaces the session's request timeout (no data for this long) for this request.
    std::optional<std::chrono::milliseconds> timeout;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    // False: a redirect is not followed even when the session follows them.
    bool followRedirects = true;
    // When set, replaces the session's maximumBodyBytes for this request.
    std::optional<std::size_t> maximumBodyBytes;
};

} // namespace halcyon
