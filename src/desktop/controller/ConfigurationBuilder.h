#pragma once

#include "core/workspace/VMSettings.h"
#include "platform/vm/MachineConfiguration.h"

#include <optional>

namespace halcyon {

// What a workspace's files give its VM: the identity files, the attached disk and installer,
// and whether the shared folder is there. Made by ConfigurationJob, which does the file work.
struct WorkspaceParts {
    platform::MachineIdentifier machineIdentifier;
    platform::EFIVariableStore variableStore;
    platform::DiskImageStorageDeviceAttachment disk;
    std::optional<platform::DiskImageStorageDeviceAttachment> installer;
    platform::MACAddress macAddress;
    // A directory exists at the settings' shared folder.
    bool sharedFolderPresent = false;
};

// The workspace VM's configuration from its settings and parts. Pure: no file is looked at or
// written, and the same inputs give the same configuration. Not validated.
platform::MachineConfiguration buildConfiguration(const VMSettings& settings,
                                                  const WorkspaceParts& parts);

} // namespace halcyon
