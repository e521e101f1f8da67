#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halcyon::test {

// Changes environment variables for one scope and puts back what they were (set or not) when
// it ends, in reverse order. The environment is shared by the whole process: make and end it on
// a test's own thread while no other thread reads the environment.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace halcyon::test
