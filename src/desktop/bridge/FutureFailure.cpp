/*
 * Rethrows the stored exception, which must not be null, to find its type.
 */
#include "desktop/bridge/FutureFailure.h"

#include <QUnhandledException>

namespace halcyon {

std::exception_ptr unwrapFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QUnhandledException& wrapped) {
        // A wrapper holding nothing is returned itself, so the result is not null.
        return wrapped.exception() ? wrapped.exception() : failure;
    } catch (...) {
        return failure;
    }
}

} // namespace halcyon
