/*
 * Checks that text is an https URL with a host, and counts the code points of UTF-8 text. The URL
 * check covers the alphabet and percent escapes of the whole text first, then the prefix, then
 * splits the authority into host and port. It works on views into the caller's text and copies
 * nothing.
 */
#include "core/common/HttpsUrl.h"

#include <cctype>
#include <string_view>

namespace halcyon {
namespace {

bool isUrlCharacter(unsigned char c)
{
    if (std::isalnum(c) != 0)
        return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool validPercentEscapes(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // Both digits must be there: in "%4" i + 2 is 2, equal to the size, so it fails.
        if (i + 2 >= text.size() || std::isxdigit(static_cast<unsigned char>(text[i + 1])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) == 0)
            return false;
    }
    return true;
}

} // namespace

bool isHttpsUrlWithHost(std::string_view text)
{
    for (const char c : text) {
        if (!isUrlCharacter(static_cast<unsigned char>(c)))
            return false;
    }
    if (!validPercentEscapes(text))
        return false;
    static constexpr std::string_view prefix = "https://";
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view authority = text.substr(prefix.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last "@" ends the user information: "a@b:1" leaves "b:1".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // From here authority shrinks to what follows the host: "[::1]:443" gives host "::1" and
    // authority ":443". Brackets are handled first, since a colon inside them does not start the
    // port.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        host = host.substr(1, close - 1);
        authority = rest;
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        authority = host.substr(colon);
        host = host.substr(0, colon);
    } else {
        authority = {};
    }
    if (!authority.empty()) { // ":port": digits only
        for (const char c : authority.substr(1)) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0)
                return false;
        }
    }
    return !host.empty();
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) {
        // Bytes of the form 10xxxxxx continue a character: "é" is C3 A9, and only C3 counts.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace halcyon
