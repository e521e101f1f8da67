/*
 * Splits endpoint text into host and port by hand, following the RFC 3986 authority grammar.
 * EndpointAuthority::parse first refuses delimiters that cannot occur in a bare host and port,
 * then finds the end of the host: the closing bracket for an IP literal, the last colon otherwise.
 * What remains must be a colon and a decimal port. The character and host tests it calls keep no
 * state.
 */
#include "core/network/EndpointAuthority.h"

#include <arpa/inet.h>
#include <cctype>
#include <string>

namespace halcyon {
namespace {

bool isHexDigit(char c)
{
    // Without the cast a char above 0x7F may be negative, which isxdigit does not accept.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUnreserved(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

bool isSubDelimiter(char c)
{
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// reg-name = *( unreserved / pct-encoded / sub-delims ); IPv4 addresses fit this syntax too.
bool isRegisteredName(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // The bound makes both digits exist before they are read: in "a%2" the percent sign is
            // at 1 and 1 + 2 reaches the size 3, so it fails.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c)) {
            return false;
        }
    }
    return true;
}

// IP-literal = "[" ( IPv6address / IPvFuture ) "]", given without its brackets.
bool isIpLiteral(std::string_view inner)
{
    if (!inner.empty() && (inner.front() == 'v' || inner.front() == 'V')) {
        const auto dot = inner.find('.');
        // A dot at index 1 would leave no version digit: "v.a" fails, "v1.a" passes.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == inner.size())
            return false;
        for (std::size_t i = 1; i < dot; ++i) {
            if (!isHexDigit(inner[i]))
                return false;
        }
        for (const char c : inner.substr(dot + 1)) {
            if (!isUnreserved(c) && !isSubDelimiter(c) && c != ':')
                return false;
        }
        return true;
    }
    // RFC 3986 IPv6address has no zone identifier, and neither does inet_pton's syntax.
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(inner).c_str(), &address) == 1;
}

} // namespace

std::optional<EndpointAuthority> EndpointAuthority::parse(std::string_view text)
{
    // Anything past the authority (path, query, fragment) or user information is refused.
    if (text.find_first_of("/?#@") != std::string_view::npos)
        return std::nullopt;

    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // For "[::1]:80" close is 4, so "::1" is tested while host keeps "[::1]".
        if (close == std::string_view::npos || !isIpLiteral(text.substr(1, close - 1)))
            return std::nullopt;
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        // Unbracketed IPv6 fails here: "::1:80" gives the host "::1", whose colons
        // isRegisteredName refuses.
        const auto colon = text.rfind(':');
        host = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (!isRegisteredName(host))
            return std::nullopt;
    }
    if (host.empty() || rest.size() < 2 || rest.front() != ':')
        return std::nullopt;

    std::uint32_t port = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps port at 65535 or less before the next multiplication, so
        // a long digit string cannot overflow.
        if (port > 65535)
            return std::nullopt;
    }
    if (port == 0)
        return std::nullopt;
    return EndpointAuthority{std::string(host), static_cast<std::uint16_t>(port)};
}

} // namespace halcyon
