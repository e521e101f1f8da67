/*
 * Validates the WireGuard node settings and converts them to and from JSON. The fields stay plain
 * text throughout: validate takes them apart to test them, but stores no parsed form. Decoding
 * leaves these tests to the caller, so a freshly read node is not known to be usable until
 * validate returns without throwing.
 */
#include "core/network/NodeConfiguration.h"

#include "core/common/Base64.h"
#include "core/common/Errors.h"
#include "core/network/EndpointAuthority.h"
#include "core/network/UnicodeWhitespace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <vector>

namespace halcyon {
namespace {

enum class AddressFamily { none, ipv4, ipv6 };

// IPv4 is asked first; only a result of exactly 1 counts. The text goes to the system unchanged
// (no trimming, no brackets removed); one holding a NUL byte is no address, since the system
// would only see the part before it.
AddressFamily family(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        return AddressFamily::none;
    // An in6_addr has 16 bytes, enough for either family; the parsed bytes themselves are not
    // used.
    in6_addr buffer{};
    if (inet_pton(AF_INET, text.c_str(), &buffer) == 1)
        return AddressFamily::ipv4;
    if (inet_pton(AF_INET6, text.c_str(), &buffer) == 1)
        return AddressFamily::ipv6;
    return AddressFamily::none;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        // When no separator is left, at is npos and the oversized count is cut to the end of the
        // text. Empty pieces are kept: "a,,b" gives three pieces, and empty text gives one empty
        // piece.
        pieces.emplace_back(text.substr(start, at - start));
        if (at == std::string_view::npos)
            return pieces;
        start = at + 1;
    }
}

// A whole decimal integer with an optional sign; nothing when it does not fit 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. At 922337203685477580 a
        // digit 7 still fits and gives INT64_MAX, while 8 is refused. The sign is applied last, so
        // the lowest 64-bit value, whose magnitude is one above INT64_MAX, is refused as well.
        if (value > (INT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool validEndpoint(const std::string& endpoint)
{
    return EndpointAuthority::parse(endpoint).has_value() &&
           !unicode::containsWhitespaceOrNewline(endpoint);
}

bool validCidr(const std::string& address)
{
    const auto pieces = split(address, '/');
    // Exactly one slash is required: an address without a prefix gives one piece, and a second
    // slash gives three.
    if (pieces.size() != 2)
        return false;
    const AddressFamily kind = family(pieces[0]);
    if (kind == AddressFamily::none)
        return false;
    const auto prefix = parseInteger(pieces[1]);
    if (!prefix)
        return false;
    // Compared as an unsigned number, so every negative prefix is too large.
    const auto length = static_cast<std::uint64_t>(*prefix);
    // The limit follows the address family, so a prefix of 33 fails for IPv4 and passes for IPv6.
    return length <= (kind == AddressFamily::ipv4 ? 32U : 128U);
}

bool validDnsList(const std::string& dns)
{
    const auto pieces = split(dns, ',');
    if (pieces.empty() || pieces.size() > 4)
        return false;
    // Trimming allows "a, b" style lists, which family would refuse because it takes the text as
    // it is. An empty entry, such as one left by a trailing comma, is no address and fails the
    // list.
    return std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
        return family(std::string(unicode::trimSpacesAndTabs(piece))) != AddressFamily::none;
    });
}

} // namespace

bool NodeConfiguration::validPublicKey(std::string_view text)
{
    const auto bytes = decodeBase64(text);
    // Encoding again and comparing admits a single spelling per key. 43 base64 characters carry
    // 258 bits for the key's 256, so the last character has two spare bits, and a text with those
    // bits set differs from its own encoding. The test of bytes comes first because the other two
    // dereference it.
    if (!bytes || bytes->size() != 32 || encodeBase64(*bytes) != text)
        return false;
    return std::any_of(bytes->begin(), bytes->end(), [](char byte) { return byte != 0; });
}

void NodeConfiguration::validate() const
{
    // These four fields share one message, so the error does not tell which of them failed. Name
    // and region merely have to be non-empty.
    if (name.empty() || region.empty() || !validPublicKey(publicKey) || !validEndpoint(endpoint))
        throw SettingsError("节点名称、公钥或连接地址无效。");
    if (!validCidr(address))
        throw SettingsError("节点返回的客户机地址不是有效 CIDR。");
    if (!validDnsList(dns))
        throw SettingsError("节点 DNS 必须为有效 IP 地址。");
}

json::OrderedJson NodeConfiguration::toJson() const
{
    json::OrderedJson object = {
        {"name", name},       {"region", region}, {"endpoint", endpoint}, {"public_key", publicKey},
        {"address", address}, {"dns", dns},
    };
    // Left out when unset, not written as null; fromJson then leaves it unset again.
    if (timezone)
        object["timezone"] = *timezone;
    return object;
}

std::string NodeConfiguration::toJsonText() const
{
    return toJson().dump();
}

NodeConfiguration NodeConfiguration::fromJson(const json::Json& value)
{
    const json::Json& object = json::requireObject(value, "node");
    NodeConfiguration node;
    node.name = json::requireString(object, "name");
    node.region = json::requireString(object, "region");
    node.endpoint = json::requireString(object, "endpoint");
    // The member is spelled public_key in JSON, unlike the field; toJson uses the same spelling,
    // and the two must change together.
    node.publicKey = json::requireString(object, "public_key");
    node.address = json::requireString(object, "address");
    node.dns = json::requireString(object, "dns");
    node.timezone = json::optionalString(object, "timezone");
    return node;
}

NodeConfiguration NodeConfiguration::fromJsonText(std::string_view text)
{
    return fromJson(json::parse(text));
}

} // namespace halcyon
