#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::platform {

// An Ethernet address; text form lower-case "xx:xx:xx:xx:xx:xx".
class MACAddress {
public:
    using Bytes = std::array<std::uint8_t, 6>;

    explicit MACAddress(const Bytes& bytes)
        : bytes_(bytes)
    {}

    // Parses the whole text, nothing trimmed: six two-digit hexadecimal groups separated by ":".
    static std::optional<MACAddress> fromString(std::string_view text);
    // A random locally administered unicast address.
    static MACAddress random();

    std::string string() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const MACAddress&) const = default;

private:
    Bytes bytes_{};
};

} // namespace halcyon::platform
