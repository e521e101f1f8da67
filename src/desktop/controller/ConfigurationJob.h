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
    // What the host lacks for running VMs (VirtualizationHost::missing), asked by the job
    // itself since it may start the emulator; unset: nothing is asked, as when only the files
    // are wanted.
    std::function<std::vector<std::string>()> virtualizationMissing;
    std::filesystem::path firmwareCode;
    std::filesystem::path firmwareVariables;
    std::function<std::uintmax_t(const std::filesystem::path&)> freeSpace;
};

struct PreparedConfiguration {
    platform::MachineConfiguration configuration;
    // Whether the configuration took the installer (it boots from it) or only the disk.
    bool fromInstaller = false;
};

// The complete, validated VM configuration of the request's workspace: checks the host, the
// settings and the installer, creates the disk on the first installation and the identity
// files once, and saves the settings. Throws the first failure. Runs on any thread. notes gets
// the log lines for the controller as they arise (what the host lacks, a shared folder that is
// not there), so they are there to be logged also when a later step fails.
PreparedConfiguration prepareConfiguration(const ConfigurationRequest& request,
                                           std::vector<std::string>& notes);

} // namespace halcyon
