#pragma once

#include <QLoggingCategory>

namespace halcyon {

// Diagnostics of the controller's parts on standard error, for failures that are handled (a
// clean-up step, a best-effort write) and so never reach the window's log.
Q_DECLARE_LOGGING_CATEGORY(controllerLog)

} // namespace halcyon
