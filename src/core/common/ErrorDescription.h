#pragma once

#include <exception>
#include <string>

namespace halcyon {

// The user-facing description (Simplified Chinese) of any error the system can raise or pass
// on: its own errors, system and file-system errors, JSON errors, and anything else.
std::string describeError(const std::exception_ptr& error);
std::string describeError(const std::exception& error);

// The Simplified Chinese text of a POSIX error number, as the system would word it.
std::string systemErrorText(int errorNumber);

// Throws std::system_error for errorNumber, with what() naming the failed operation.
[[noreturn]] void throwSystemError(int errorNumber, const std::string& operation);

} // namespace halcyon
