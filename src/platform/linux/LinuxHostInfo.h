#pragma once

#include "platform/HostInfo.h"

#include <filesystem>

namespace halcyon::platform {

class LinuxHostInfo final : public HostInfo {
public:
    // The memory blocks the firmware gave Linux (sysfs), and the kernel's own count as the
    // fallback; tests pass trees of their own.
    explicit LinuxHostInfo(std::filesystem::path memoryBlocks = "/sys/devices/system/memory",
                           std::filesystem::path meminfo = "/proc/meminfo");

    std::int64_t logicalProcessors() const override;
    // The online memory blocks times the block size. Where sysfs does not tell (or tells less),
    // MemTotal rounded up to a whole GiB: MemTotal leaves out what the firmware and the kernel
    // keep for themselves, so a 16 GiB machine would count as less than 16 GiB. 0 when neither
    // can be read.
    std::uint64_t physicalMemory() const override;

private:
    std::filesystem::path memoryBlocks_;
    std::filesystem::path meminfo_;
};

} // namespace halcyon::platform
