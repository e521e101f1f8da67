#pragma once

#include <cstdint>
#include <filesystem>

namespace halcyon::platform {

// Live figures of the host, read afresh on every call.
class HostInfo {
public:
    virtual ~HostInfo() = default;
    virtual std::int64_t logicalProcessors() const = 0;
    // The memory installed in the host, in bytes.
    virtual std::uint64_t physicalMemory() const = 0;
};

} // namespace halcyon::platform
