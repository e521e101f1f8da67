#pragma once

#include "core/common/FileSystem.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace halcyon::test {

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    char state; // 'Z' for a process that has ended and is not yet collected
    std::string name;
};

// Every process of the machine, as /proc shows it at this moment.
inline std::vector<ProcessEntry> processTable()
{
    std::vector<ProcessEntry> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = readFile(entry.path() / "stat");
        } catch (...) {
            continue; // ended meanwhile
        }
        // "pid (comm) state ppid ...": the name may hold anything, the rest follows its ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        // NOLINTNEXTLINE(cert-err34-c): fields the kernel wrote; a mismatch skips the entry
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        found.push_back({std::stoi(name), parent, state, stat.substr(open + 1, close - open - 1)});
    }
    return found;
}

} // namespace halcyon::test
