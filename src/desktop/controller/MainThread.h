#pragma once

#include <functional>

namespace halcyon {

// Runs work on the main thread, from any thread, in the order of the calls. The application
// object outlives every controller, so it is the context; the work itself checks (through a
// QPointer) whether its receiver is still there.
void onMainThread(std::function<void()> work);

} // namespace halcyon
