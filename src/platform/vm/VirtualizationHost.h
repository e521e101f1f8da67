#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halcyon::platform {

// What the host offers for running VMs: whether it can at all, and the boot firmware a new VM
// gets. Read afresh on every call.
class VirtualizationHost {
public:
    virtual ~VirtualizationHost() = default;
    // Nothing when the host can run VMs; otherwise one log line for each missing part (the
    // emulator, its firmware, a usable accelerator), naming the Debian package that provides
    // it. May ask the emulator itself: call it off the main thread.
    virtual std::vector<std::string> missing() const = 0;
    // The firmware the VM boots (read-only flash).
    virtual std::filesystem::path firmwareCode() const = 0;
    // The empty variables image a new workspace's "efi-store" is copied from.
    virtual std::filesystem::path firmwareVariables() const = 0;
};

} // namespace halcyon::platform
