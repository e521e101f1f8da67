/*
 * Holds the parsed command line as plain values, where an empty optional, an empty string or a
 * zero build stands for an option that was not given.
 */
#pragma once

#include "kelda-devservice/NodeEndpoint.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halcyon::devservice {

// The command line of kelda-devservice.
struct DevServiceOptions {
    int port = 0; // 0: a free port
    std::filesystem::path dataFolder;
    std::optional<std::filesystem::path> templates;
    // Empty unless --template-version is given.
    std::string templateVersion;
    std::optional<std::filesystem::path> updateArchive;
    // 0: not given; parse refuses that when updateArchive is set.
    std::int64_t updateBuild = 0;
    std::string updateVersion;
    NodeFault nodeFault = NodeFault::none;
    std::optional<std::filesystem::path> settingsFile;
    bool storeToken = false;

    static const char* const usage;

    // Throws std::invalid_argument with what is wrong.
    static DevServiceOptions parse(const std::vector<std::string>& arguments,
                                   std::filesystem::path defaultDataFolder);
};

} // namespace halcyon::devservice
