#pragma once

#include <cstdint>

namespace halcyon::platform {

// Live figures of the host, read afresh on every call.
class HostInfo {
public:
    virtual ~HostInfo() = default;
    virtual std::int64_t logicalProcessors() const = 0;
    virtual std::uint64_t physicalMemory() const = 0;
};

class LinuxHostInfo final : public HostInfo {
public:
    std::int64_t logicalProcessors() const override;
    std::uint64_t physicalMemory() const override;
};

} // namespace halcyon::platform
