#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::platform {

// The persistent identity of one VM: 16 random bytes, stored in a small versioned binary form.
// Restoring accepts that form only.
class MachineIdentifier {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new, unique identifier (a random version 4 UUID).
    MachineIdentifier();
    explicit MachineIdentifier(const Bytes& bytes)
        : bytes_(bytes)
    {}

    // The opaque bytes to store.
    std::string dataRepresentation() const;
    // Nothing for bytes that are not a data representation.
    static std::optional<MachineIdentifier> fromDataRepresentation(std::string_view data);

    // Canonical lower-case UUID text, as the hypervisor takes it.
    std::string uuidText() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const MachineIdentifier&) const = default;

private:
    Bytes bytes_{};
};

} // namespace halcyon::platform
