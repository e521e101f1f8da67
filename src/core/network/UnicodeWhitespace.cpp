/*
 * Classifies, finds and trims white space in UTF-8 text. The search and the trim walk the bytes
 * one decoded scalar at a time and test each with a predicate; the wider predicate builds on the
 * narrower one. A malformed byte ends the leading run, and in the other scans it is stepped over
 * singly.
 */
#include "core/network/UnicodeWhitespace.h"

#include <cstdint>
#include <optional>

namespace halcyon::unicode {
namespace {

struct Decoded {
    char32_t scalar;
    std::size_t length;
};

// Decodes the scalar at the start of text; nothing for a malformed or truncated sequence.
std::optional<Decoded> decodeFirst(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Byte 0 is read without a size check, so text must not be empty; the callers' loops ensure
    // this by testing offset against the size.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t scalar = 0;
    // The lead byte's high bits give the length and its low bits the start of the scalar. For E3
    // 80 80 the length is 3 and the scalar starts at 3; two shifts by six make it 0x3000.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    return Decoded{scalar, length};
}

// The length in bytes of the leading run of scalars that keep accepts.
template <typename Predicate> std::size_t leadingLength(std::string_view text, Predicate keep)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeFirst(text.substr(offset));
        if (!decoded || !keep(decoded->scalar))
            break;
        offset += decoded->length;
    }
    return offset;
}

} // namespace

bool isSpaceOrTab(char32_t scalar)
{
    switch (scalar) {
    case U'\t':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return scalar >= 0x2000 && scalar <= 0x200A;
    }
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    return isSpaceOrTab(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 ||
           scalar == 0x2028 || scalar == 0x2029;
}

bool containsWhitespaceOrNewline(std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeFirst(text.substr(offset));
        if (!decoded) {
            // Moving on by just one byte means that a well-formed character right after the bad
            // one is still examined.
            ++offset;
            continue;
        }
        if (isWhitespaceOrNewline(decoded->scalar))
            return true;
        offset += decoded->length;
    }
    return false;
}

std::string_view trimSpacesAndTabs(std::string_view text)
{
    text.remove_prefix(leadingLength(text, isSpaceOrTab));
    // Trailing: find the start of the last run of spaces by scanning forward once.
    std::size_t end = 0;
    // UTF-8 is read forward here, so end is moved past each character worth keeping: for "a b " it
    // finishes at 3, which drops only the last space. Text of nothing but spaces is already empty
    // by now and end stays 0.
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeFirst(text.substr(offset));
        const std::size_t length = decoded ? decoded->length : 1;
        offset += length;
        if (!decoded || !isSpaceOrTab(decoded->scalar))
            end = offset;
    }
    return text.substr(0, end);
}

} // namespace halcyon::unicode
