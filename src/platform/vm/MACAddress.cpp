/*
 * Converts Ethernet addresses between six bytes and text, and makes random ones. What string()
 * writes, fromString() reads back to the same bytes; upper-case digits are read too but come back
 * in lower case.
 */
#include "platform/vm/MACAddress.h"

#include "core/common/RandomBytes.h"

#include <cstdio>

namespace halcyon::platform {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<MACAddress> MACAddress::fromString(std::string_view text)
{
    // Six pairs of digits and five colons make 17 characters; with the length fixed, no index
    // below can pass the end.
    if (text.size() != 17)
        return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Groups start at 0, 3, 6 and so on to 15, each after the first with its colon just before
        // it. "a5" gives 10 * 16 + 5 = 165.
        const std::size_t at = i * 3;
        if (i > 0 && text[at - 1] != ':')
            return std::nullopt;
        const int high = hexValue(text[at]);
        const int low = hexValue(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return MACAddress(bytes);
}

MACAddress MACAddress::random()
{
    Bytes bytes{};
    fillRandomBytes(std::as_writable_bytes(std::span(bytes)));
    // Locally administered (bit 1 set), unicast (bit 0 clear).
    bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0xFC) | 0x02);
    return MACAddress(bytes);
}

std::string MACAddress::string() const
{
    // 17 characters and the terminating null.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes_[0], bytes_[1],
                  bytes_[2], bytes_[3], bytes_[4], bytes_[5]);
    return text;
}

} // namespace halcyon::platform
