#pragma once

#include <exception>

namespace halcyon {

// QtConcurrent wraps plain exceptions in QUnhandledException: takes the original out again, so
// its own description is shown. Any other error is returned unchanged.
std::exception_ptr unwrapFailure(std::exception_ptr failure);

} // namespace halcyon
