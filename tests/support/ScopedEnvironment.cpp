/*
 * Records a variable's old value before each change and replays the records on destruction.
 */
#include "support/ScopedEnvironment.h"

#include <cstdlib>

// NOLINTBEGIN(concurrency-mt-unsafe): documented to run while no other thread reads it
namespace halcyon::test {

ScopedEnvironment::~ScopedEnvironment()
{
    // If an unset variable is set twice, the records are nullopt and then the first value. Going
    // backwards ends on nullopt, so it is unset again.
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
        if (saved->second)
            ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
        else
            ::unsetenv(saved->first.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // nullopt means not set, which differs from set to an empty string.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name)
{
    remember(name);
    ::unsetenv(name.c_str());
}

} // namespace halcyon::test
// NOLINTEND(concurrency-mt-unsafe)
