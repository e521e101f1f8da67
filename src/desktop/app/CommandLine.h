#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halcyon {

struct BundleInfo;
struct Deployment;

// What the process arguments ask for: the window, one headless self-check, or a text to print.
struct CommandLine {
    enum class Mode {
        Window,
        MissingOperand,
        ImportCheck,
        DownloadCheck,
        VMConfigCheck,
        StartCheck, // "--check-start": what an update's installer runs on a new bundle
        Help,       // "--help": print usage() and end
        Version     // "--version": print versionText() and end
    };

    Mode mode = Mode::Window;
    std::filesystem::path source;      // ImportCheck
    std::filesystem::path destination; // ImportCheck, DownloadCheck

    // The first self-check flag present decides, in the order import, download, VM
    // configuration, start; operands are the arguments right after the flag's first occurrence,
    // made absolute against workingDirectory. Without one, "--help" and then "--version";
    // anything else opens the window.
    static CommandLine parse(const std::vector<std::string>& arguments,
                             const std::filesystem::path& workingDirectory);

    // The modes, the exit codes and the deployment's variables with the build's values.
    static std::string usage(const Deployment& defaults);
    // The bundle's version and build; a copy run from the build tree has no bundle and says so,
    // with the version it was built as.
    static std::string versionText(const BundleInfo& bundle, std::string_view builtVersion);
};

} // namespace halcyon
