#include "core/common/Deployment.h"

#include "core/common/DeploymentDefaults.h"

#include <cstdlib>

namespace halcyon::deployment {
namespace {

std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read-only environment
    return value != nullptr && *value != '\0' ? value : fallback;
}

} // namespace

std::string serviceBaseUrl()
{
    return setting("KELDA_SERVICE_BASE_URL", deployment_defaults::serviceBaseUrl);
}

std::string templateBaseUrl()
{
    return setting("KELDA_TEMPLATE_BASE_URL", deployment_defaults::templateBaseUrl);
}

std::string updateBaseUrl()
{
    return setting("KELDA_UPDATE_BASE_URL", deployment_defaults::updateBaseUrl);
}

std::string feedPublicKey()
{
    return setting("KELDA_FEED_PUBLIC_KEY", deployment_defaults::feedPublicKey);
}

} // namespace halcyon::deployment
