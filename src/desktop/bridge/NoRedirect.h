#pragma once

#include "core/http/HttpSessionConfiguration.h"

namespace halcyon {

// The node service's redirect rule: no redirect is ever followed, whatever its status and
// target; the redirect response itself becomes the request's final response.
struct NoRedirect {
    static HttpSessionConfiguration applyTo(HttpSessionConfiguration configuration)
    {
        configuration.followRedirects = false;
        return configuration;
    }
};

} // namespace halcyon
