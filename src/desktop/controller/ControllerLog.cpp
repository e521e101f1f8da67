#include "desktop/controller/ControllerLog.h"

namespace halcyon {

Q_LOGGING_CATEGORY(controllerLog, "halcyon.controller")

} // namespace halcyon
