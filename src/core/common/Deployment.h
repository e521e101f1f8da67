#pragma once

#include <string>

namespace halcyon::deployment {

// Build-time defaults, each overridable at run time by the environment variable of the same
// name (KELDA_SERVICE_BASE_URL, ...) for staging and test deployments.
std::string serviceBaseUrl();
std::string templateBaseUrl();
std::string updateBaseUrl();
std::string feedPublicKey();

} // namespace halcyon::deployment
