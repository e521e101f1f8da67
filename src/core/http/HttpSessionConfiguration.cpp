#include "core/http/HttpSessionConfiguration.h"

#include <utility>

namespace halcyon {

using namespace std::chrono_literals;

HttpSessionConfiguration HttpSessionConfiguration::ephemeral()
{
    return {};
}

HttpSessionConfiguration HttpSessionConfiguration::updates()
{
    HttpSessionConfiguration configuration;
    configuration.cachePolicy = CachePolicy::reloadIgnoringLocalCacheData;
    configuration.requestTimeout = 30s;
    configuration.resourceTimeout = 600s;
    return configuration;
}

HttpSessionConfiguration HttpSessionConfiguration::templateFeed()
{
    HttpSessionConfiguration configuration;
    configuration.cachePolicy = CachePolicy::reloadIgnoringLocalCacheData;
    configuration.requestTimeout = 30s;
    // A feed is a few kilobytes: one that drips for longer than this is not coming.
    configuration.resourceTimeout = 600s;
    return configuration;
}

HttpSessionConfiguration HttpSessionConfiguration::nodeService()
{
    HttpSessionConfiguration configuration;
    configuration.requestTimeout = 15s;
    // Caps the whole exchange: data trickling in every 10 s never trips the 15 s limit but still
    // ends at 25 s.
    configuration.resourceTimeout = 25s;
    configuration.followRedirects = false;
    return configuration;
}

HttpSessionConfiguration HttpSessionConfiguration::templateDownload()
{
    HttpSessionConfiguration configuration;
    configuration.cachePolicy = CachePolicy::reloadIgnoringLocalCacheData;
    configuration.requestTimeout = 60s;
    // About half a kilobyte a second: a server that drips is cut and asked again.
    configuration.stallBytes = 32 * 1024;
    configuration.resourceTimeout = 604800s;
    return configuration;
}

HttpSessionConfiguration HttpSessionConfiguration::trusting(std::filesystem::path caFile) const
{
    // Works on a copy, so the configuration it is called on keeps its own caFile.
    HttpSessionConfiguration configuration = *this;
    configuration.caFile = std::move(caFile);
    return configuration;
}

} // namespace halcyon
