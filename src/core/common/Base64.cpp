/*
 * Turns bytes into base64 text and back, in the standard and the URL alphabet. The URL pair does
 * no bit work of its own: it swaps the two differing characters, drops or restores the padding,
 * and leaves the rest to the standard pair. Decoding uses a table built at compile time from the
 * encoding alphabet, so both directions share one definition.
 */
#include "core/common/Base64.h"

#include <array>
#include <cstdint>

namespace halcyon {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable()
{
    // Zero is the value of "A", so entries outside the alphabet need -1 to be told apart from it.
    std::array<int, 256> table{};
    for (int& value : table)
        value = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

} // namespace

std::string encodeBase64(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        // One left-over byte gives two characters and "==", two give three and "=": "M" becomes
        // "TQ==".
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += rest == 2 ? alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    static constexpr auto table = decodingTable();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // Counting stops at two, so a third "=" is looked up as data below and fails.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = table[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return std::nullopt;
        // Old bits may shift out at the top: only the eight just above the remaining bits are ever
        // taken.
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>(group >> bits & 0xff);
        }
    }
    // One data character in the last group cannot carry a whole byte.
    if ((text.size() - padding) % 4 == 1)
        return std::nullopt;
    return bytes;
}

std::string encodeBase64Url(std::string_view bytes)
{
    std::string text = encodeBase64(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::optional<std::string> decodeBase64Url(std::string_view text)
{
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // "TQ" becomes "TQ==", while a lone "A" becomes "A===", which decodeBase64 refuses.
    while (standard.size() % 4 != 0)
        standard += '=';
    return decodeBase64(standard);
}

} // namespace halcyon
