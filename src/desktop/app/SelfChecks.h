#pragma once

#include "core/common/Deployment.h"
#include "core/http/ProxyLookup.h"
#include "desktop/controller/VMController.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <stop_token>

namespace halcyon {

// The headless self-checks. Each prints one PASS line on out or one "FAIL: " line on err and
// returns the process exit code (0 passed, 1 failed). A stop request ends the template checks
// early as a failure: the download keeps its bytes for the next run, the import leaves nothing.
namespace SelfChecks {

int importTemplate(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::ostream& out, std::ostream& err, const std::stop_token& stop = {});
int downloadTemplate(const Deployment& deployment, const ProxyLookup& systemProxy,
                     const std::filesystem::path& destination, std::ostream& out, std::ostream& err,
                     const std::stop_token& stop = {});
// The controller's parts for the check's own preferences and panels, which remember nothing
// and show nothing.
using ControllerParts = std::function<VMController::Dependencies(platform::Preferences&, Dialogs&)>;
int vmConfiguration(const ControllerParts& parts, std::ostream& out, std::ostream& err);

// Writes the FAIL line for error and returns 1.
int fail(const std::exception_ptr& error, std::ostream& err);

} // namespace SelfChecks
} // namespace halcyon
