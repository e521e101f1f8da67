#pragma once

#include "desktop/controller/VMController.h"

namespace halcyon::test {

// A real controller whose published state a test may also set directly, to put the window in
// states that take a long real operation to reach (a download half-way, a stop under way).
class StateController final : public VMController {
public:
    using VMController::setActive;
    using VMController::setBusy;
    using VMController::setDownloadProgress;
    using VMController::setError;
    using VMController::setImportProgress;
    using VMController::setStatus;
    using VMController::VMController;
};

} // namespace halcyon::test
