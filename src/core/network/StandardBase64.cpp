/*
 * Converts between raw bytes and padded base64 text, with both directions driven by one alphabet
 * string. Encoding handles whole three-byte groups and then a padded tail. Decoding strips the
 * fill, shifts six bits per character into an accumulator and emits a byte whenever eight bits are
 * ready.
 */
#include "core/network/StandardBase64.h"

#include <array>
#include <cstdint>

namespace halcyon::base64 {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet stay at -1, "=" included, so a fill character that decode has not
// stripped from the end makes it fail.
constexpr std::array<std::int8_t, 256> decodingTable()
{
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto sextets = decodingTable();

} // namespace

std::string encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // The missing bytes count as zero: a lone 0x4D gives group 0x4D0000, whose first two
        // sextets are 19 and 16, hence "TQ==".
        const std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += rest == 2 ? alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=')
        ++fill;
    const std::string_view data = text.substr(0, text.size() - fill);
    std::string out;
    out.reserve(data.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : data) {
        const std::int8_t value = sextets[static_cast<std::uint8_t>(c)];
        if (value < 0)
            return std::nullopt;
        // Bytes already emitted are not cleared: they shift off the top of the unsigned buffer,
        // and the 0xFF mask below hides what remains.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    // A last group of one character cannot carry a byte.
    if (data.size() % 4 == 1)
        return std::nullopt;
    return out;
}

} // namespace halcyon::base64
