#pragma once

#include "core/http/HttpHeaders.h"

#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// The final response of a request (after any redirects followed). Any status is a response at
// this layer: the caller judges it.
struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body;
    std::string url; // where the response came from

    std::optional<std::string> header(std::string_view name) const
    {
        return headerValue(headers, name);
    }
};

} // namespace halcyon
