/*
 * Checks the form of an exit node and converts the node to and from JSON. Decoding looks at
 * presence, types and enumeration texts but not at the rules of isWellFormed, so a decoded node
 * may still be unacceptable until that is asked, as NetworkProfile::validate does.
 */
#include "core/network/ExitNode.h"

#include "core/network/UnicodeWhitespace.h"

#include <algorithm>

namespace halcyon {
namespace {

// Exactly two scalars, each a capital letter A-Z: any other scalar (lower case, accented,
// combining) is either outside ASCII or not in the range.
bool isCountryCode(const std::string& text)
{
    return text.size() == 2 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

} // namespace

bool ExitNode::isWellFormed() const
{
    // The host must be bare, without a path or user part. Because port is held in 64 bits, a
    // decoded 70000 arrives here intact and is refused instead of wrapping to 4464.
    return !id.empty() && !credentialReference.empty() && isCountryCode(countryCode) &&
           !host.empty() && !unicode::containsWhitespaceOrNewline(host) &&
           host.find('/') == std::string::npos && host.find('@') == std::string::npos &&
           port >= 1 && port <= 65535;
}

json::OrderedJson ExitNode::toJson() const
{
    return {
        {"id", id},
        {"kind", toText(kind)},
        {"countryCode", countryCode},
        {"transport", toText(transport)},
        {"host", host},
        {"port", port},
        {"credentialReference", credentialReference},
    };
}

ExitNode ExitNode::fromJson(const json::Json& value)
{
    const json::Json& object = json::requireObject(value, "ExitNode");
    ExitNode node;
    node.id = json::requireString(object, "id");
    // The second argument is the member name that the decoding error carries.
    node.kind = exitKindFromText(json::requireString(object, "kind"), "kind");
    node.countryCode = json::requireString(object, "countryCode");
    node.transport = tunnelProtocolFromText(json::requireString(object, "transport"), "transport");
    node.host = json::requireString(object, "host");
    node.port = json::requireInt64(object, "port");
    node.credentialReference = json::requireString(object, "credentialReference");
    return node;
}

} // namespace halcyon
