/*
 * Helpers that turn a thrown error into a value, so a test can run code once and then ask several
 * questions about the result. errorOf captures the exception, and isA and httpCodeOf rethrow it to
 * inspect its type; both accept the null that errorOf gives when nothing was thrown.
 */
#pragma once

#include "core/http/HttpError.h"

#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace halcyon::test {

// The error f throws, or null.
template <typename F> std::exception_ptr errorOf(F&& f)
{
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The domain and code of an HttpError, or nullopt for anything else.
inline std::optional<std::pair<std::string, long>> httpCodeOf(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return std::pair<std::string, long>(e.domain(), e.code());
    } catch (...) {
    }
    return std::nullopt;
}

inline std::pair<std::string, long> urlCode(long code)
{
    return {HttpError::urlDomain, code};
}

inline std::pair<std::string, long> networkCode(long code)
{
    return {HttpError::networkDomain, code};
}

// Matches classes derived from E too, since the catch is by reference.
template <typename E> bool isA(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace halcyon::test
