#pragma once

#include <filesystem>
#include <ostream>

namespace halcyon {

// The headless self-checks. Each prints one PASS line on out or one "FAIL: " line on err and
// returns the process exit code (0 passed, 1 failed).
namespace SelfChecks {

int importTemplate(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::ostream& out, std::ostream& err);
int downloadTemplate(const std::filesystem::path& destination, std::ostream& out,
                     std::ostream& err);
int vmConfiguration(std::ostream& out, std::ostream& err);

// Writes the FAIL line for error and returns 1.
int fail(const std::exception_ptr& error, std::ostream& err);

} // namespace SelfChecks
} // namespace halcyon
