#pragma once

#include "core/workspace/VMSettings.h"
#include "platform/vm/MachineConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halcyon {

// Everything building a workspace's VM configuration needs, copied on the main thread so the
// work can run on any thread.
struct ConfigurationRequest {
    VMSettings settings;
    std::filesystem::path directory;
    std::optional<std::filesystem::path> installer;
    std::int64_t hostProcessors = 0;
    std::uint64_t hostMemory = 0;
    bool virtualizationSupported = false;
    std::filesystem::path firmwareCode;
    std::filesystem::path firmwareVariables;
    std::function<std::uintmax_t(const std::filesystem::path&)> freeSpace;
};

struct PreparedConfiguration {
    platform::MachineConfiguration configuration;
    // Log lines for the controller (a shared folder that is not there).
    std::vector<std::string> notes;
};

// The complete, validated VM configuration of the request's workspace: checks the host, the
// settings and the installer, creates the disk on the first installation and the identity
// files once, and saves the settings. Throws the first failure. Runs on any thread.
PreparedConfiguration prepareConfiguration(const ConfigurationRequest& request);

} // namespace halcyon
