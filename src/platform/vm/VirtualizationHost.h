#pragma once

#include <filesystem>

namespace halcyon::platform {

// What the host offers for running VMs: whether it can at all, and the boot firmware a new VM
// gets. Read afresh on every call.
class VirtualizationHost {
public:
    virtual ~VirtualizationHost() = default;
    virtual bool supported() const = 0;
    // The firmware the VM boots (read-only flash).
    virtual std::filesystem::path firmwareCode() const = 0;
    // The empty variables image a new workspace's "efi-store" is copied from.
    virtual std::filesystem::path firmwareVariables() const = 0;
};

} // namespace halcyon::platform
