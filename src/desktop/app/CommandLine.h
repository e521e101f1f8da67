#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halcyon {

// What the process arguments ask for: the window, or one headless self-check.
struct CommandLine {
    enum class Mode {
        Window,
        MissingOperand,
        ImportCheck,
        DownloadCheck,
        VMConfigCheck,
        StartCheck // "--check-start": what an update's installer runs on a new bundle
    };

    Mode mode = Mode::Window;
    std::filesystem::path source;      // ImportCheck
    std::filesystem::path destination; // ImportCheck, DownloadCheck

    // The first self-check flag present decides, in the order import, download, VM
    // configuration, start; operands are the arguments right after the flag's first occurrence,
    // made absolute against workingDirectory.
    static CommandLine parse(const std::vector<std::string>& arguments,
                             const std::filesystem::path& workingDirectory);
};

} // namespace halcyon
