#pragma once

#include "platform/vm/EFIVariableStore.h"
#include "platform/vm/MachineConfiguration.h"
#include "support/TemporaryDirectory.h"

namespace halcyon::test {

// The smallest configuration a VM object takes: a disk and a variable store in folder, and a
// socket device when asked for.
inline platform::MachineConfiguration minimalConfiguration(const TemporaryDirectory& folder,
                                                           bool socketDevice = false)
{
    using namespace platform;
    writeText(folder / "disk.raw", "x");
    writeText(folder / "efi-store", "x");
    MachineConfiguration configuration;
    configuration.platform = GenericPlatformConfiguration{MachineIdentifier()};
    configuration.bootLoader = EFIBootLoader{EFIVariableStore::open(folder / "efi-store")};
    configuration.storageDevices.push_back(
        {StorageDeviceConfiguration::Kind::virtioBlock,
         DiskImageStorageDeviceAttachment(folder / "disk.raw", false)});
    if (socketDevice)
        configuration.socketDevices.emplace_back();
    return configuration;
}

} // namespace halcyon::test
