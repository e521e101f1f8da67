/*
 * Makes a VM's 16-byte identity and converts it to a binary form that can be read back and to UUID
 * text. The binary form is the magic, one version byte and the raw bytes, 4 + 1 + 16 = 21 in all.
 * Writer and reader share these constants, so a new layout needs changes in both.
 */
#include "platform/vm/MachineIdentifier.h"

#include "core/common/RandomBytes.h"

#include <cstdio>
#include <cstring>

namespace halcyon::platform {
namespace {

constexpr std::string_view magic = "HMID";
constexpr std::uint8_t version = 1;
constexpr std::size_t representationSize = magic.size() + 1 + sizeof(MachineIdentifier::Bytes);

} // namespace

MachineIdentifier::MachineIdentifier()
{
    fillRandomBytes(std::as_writable_bytes(std::span(bytes_)));
    // The version goes into the high half of byte 6 and the variant into the top two bits of byte
    // 8: 0xAB becomes 0x4B, 0xFF becomes 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::string MachineIdentifier::dataRepresentation() const
{
    std::string data(magic);
    data.push_back(static_cast<char>(version));
    data.append(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    return data;
}

std::optional<MachineIdentifier> MachineIdentifier::fromDataRepresentation(std::string_view data)
{
    // The size is compared first, which keeps the index and the copy below inside data.
    if (data.size() != representationSize || data.substr(0, magic.size()) != magic ||
        static_cast<std::uint8_t>(data[magic.size()]) != version)
        return std::nullopt;
    Bytes bytes{};
    std::memcpy(bytes.data(), data.data() + magic.size() + 1, bytes.size());
    return MachineIdentifier(bytes);
}

std::string MachineIdentifier::uuidText() const
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        std::snprintf(pair, sizeof pair, "%02x", bytes_[i]);
        text.append(pair, 2);
    }
    return text;
}

} // namespace halcyon::platform
