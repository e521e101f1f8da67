#include "core/network/NodeConfiguration.h"

#include "core/common/Errors.h"
#include "core/network/NodeConfigurationResponse.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halcyon {
namespace {

std::string zeroKey()
{
    return std::string(43, 'A') + "=";
}
std::string oneKey()
{
    return std::string(42, 'A') + "E="; // 31 zero bytes, then 1
}
std::string realKey()
{
    return "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
}

struct KeyCase {
    const char* name;
    std::string text;
    bool valid;
};

class PublicKey : public testing::TestWithParam<KeyCase> {};

TEST_P(PublicKey, IsAcceptedOnlyInCanonicalFormAndNotAllZero)
{
    EXPECT_EQ(NodeConfiguration::validPublicKey(GetParam().text), GetParam().valid);
}

std::vector<KeyCase> keyCases()
{
    return {
        {"AllZero", zeroKey(), false},
        {"OneByteSet", oneKey(), true},
        {"RealKey", realKey(), true},
        {"LeadingSpace", " " + realKey(), false},
        {"TrailingSpace", realKey() + " ", false},
        {"TrailingLineBreak", realKey() + "\n", false},
        {"LeadingLineBreak", "\n" + realKey(), false},
        {"WithoutFill", realKey().substr(0, 43), false},
        {"NonZeroUnusedBits", std::string(42, 'A') + "F=", false},
        {"UrlAlphabet", "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg_", false},
        {"ThirtyOneBytes", std::string(40, 'B') + "BB==", false},
        {"ThirtyThreeBytes", std::string(44, 'B'), false},
        {"FillInTheMiddle", "xTIBA5rboUvnH4ht=djb6e697QjLERt1NAB4mZqp8Dg=", false},
        {"Empty", "", false},
    };
}

INSTANTIATE_TEST_SUITE_P(Keys, PublicKey, testing::ValuesIn(keyCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

NodeConfiguration goodNode()
{
    return {"东京 1", "JP", "198.51.100.7:443", realKey(), "10.66.0.2/32", "1.1.1.1", std::nullopt};
}

// Returns nullopt for an accepted node. Exceptions other than SettingsError are let through and
// fail the test.
std::optional<std::string> validationMessage(const NodeConfiguration& node)
{
    try {
        node.validate();
        return std::nullopt;
    } catch (const SettingsError& error) {
        return error.message();
    }
}

// One message serves name, region, key and endpoint, so a row expecting it cannot tell which of
// the four was refused, nor in what order they are tried.
constexpr const char* nameKeyEndpoint = "节点名称、公钥或连接地址无效。";
constexpr const char* cidr = "节点返回的客户机地址不是有效 CIDR。";
constexpr const char* dnsMessage = "节点 DNS 必须为有效 IP 地址。";

enum class Member { none, name, region, publicKey, endpoint, address, dns, timezone };

void set(NodeConfiguration& node, Member member, const char* value)
{
    switch (member) {
    case Member::none:
        break;
    case Member::name:
        node.name = value;
        break;
    case Member::region:
        node.region = value;
        break;
    case Member::publicKey:
        node.publicKey = value;
        break;
    case Member::endpoint:
        node.endpoint = value;
        break;
    case Member::address:
        node.address = value;
        break;
    case Member::dns:
        node.dns = value;
        break;
    case Member::timezone:
        node.timezone = value;
        break;
    }
}

// The good node with one member changed; the message of the first failing rule, none for a
// node that passes.
struct NodeCase {
    const char* name;
    Member member;
    const char* value;
    const char* message;
};

class NodeValidation : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeValidation, ReportsTheFirstFailingTest)
{
    const NodeCase& c = GetParam();
    NodeConfiguration node = goodNode();
    set(node, c.member, c.value);
    const NodeConfiguration copy = node;
    EXPECT_EQ(validationMessage(node),
              c.message ? std::optional<std::string>(c.message) : std::nullopt);
    EXPECT_EQ(node, copy);
}

constexpr const char* zeroKeyText = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

constexpr NodeCase nodeCases[] = {
    {"Good", Member::none, "", nullptr},
    {"SpacesOnlyName", Member::name, "  ", nullptr},
    {"TimezoneIsNotExamined", Member::timezone, " \n", nullptr},
    {"EmptyName", Member::name, "", nameKeyEndpoint},
    {"EmptyRegion", Member::region, "", nameKeyEndpoint},
    {"ZeroKey", Member::publicKey, zeroKeyText, nameKeyEndpoint},
    {"Ipv6Endpoint", Member::endpoint, "[2001:db8::7]:443", nullptr},
    {"HostNameEndpoint", Member::endpoint, "wg-1.example.net:51820", nullptr},
    {"PortWithLeadingZero", Member::endpoint, "198.51.100.7:0443", nullptr},
    {"NoPort", Member::endpoint, "198.51.100.7", nameKeyEndpoint},
    {"EmptyPort", Member::endpoint, "198.51.100.7:", nameKeyEndpoint},
    {"PortZero", Member::endpoint, "198.51.100.7:0", nameKeyEndpoint},
    {"Port65536", Member::endpoint, "198.51.100.7:65536", nameKeyEndpoint},
    {"HugePort", Member::endpoint, "198.51.100.7:99999999999999999999", nameKeyEndpoint},
    {"Port65535", Member::endpoint, "198.51.100.7:65535", nullptr},
    {"TrailingSlash", Member::endpoint, "198.51.100.7:443/", nameKeyEndpoint},
    {"UserPart", Member::endpoint, "wg@198.51.100.7:443", nameKeyEndpoint},
    {"UserAndPassword", Member::endpoint, "wg:pw@198.51.100.7:443", nameKeyEndpoint},
    {"EmptyQuery", Member::endpoint, "198.51.100.7:443?", nameKeyEndpoint},
    {"EmptyFragment", Member::endpoint, "198.51.100.7:443#", nameKeyEndpoint},
    {"SpaceInside", Member::endpoint, "198.51.100.7 :443", nameKeyEndpoint},
    {"TrailingSpace", Member::endpoint, "198.51.100.7:443 ", nameKeyEndpoint},
    {"LeadingSpace", Member::endpoint, " 198.51.100.7:443", nameKeyEndpoint},
    {"TrailingLineBreak", Member::endpoint, "198.51.100.7:443\n", nameKeyEndpoint},
    {"EmptyHost", Member::endpoint, ":443", nameKeyEndpoint},
    {"UnbracketedIpv6", Member::endpoint, "2001:db8::7:443", nameKeyEndpoint},
    {"BadIpv6Literal", Member::endpoint, "[2001:db8::g]:443", nameKeyEndpoint},
    {"Ipv6LiteralWithoutPort", Member::endpoint, "[2001:db8::7]", nameKeyEndpoint},
    {"EmptyEndpoint", Member::endpoint, "", nameKeyEndpoint},
    {"Ipv4Cidr", Member::address, "10.66.0.2/32", nullptr},
    {"Ipv6Cidr", Member::address, "fd00::2/128", nullptr},
    {"ZeroPrefix", Member::address, "10.66.0.2/0", nullptr},
    {"PlusSignPrefix", Member::address, "10.66.0.2/+24", nullptr},
    {"Prefix33", Member::address, "10.66.0.2/33", cidr},
    {"Prefix129", Member::address, "fd00::2/129", cidr},
    {"NoPrefix", Member::address, "10.66.0.2", cidr},
    {"EmptyPrefix", Member::address, "10.66.0.2/", cidr},
    {"NegativePrefix", Member::address, "10.66.0.2/-1", cidr},
    {"TwoSlashes", Member::address, "10.66.0.2/24/1", cidr},
    {"SpaceBeforeSlash", Member::address, "10.66.0.2 /32", cidr},
    {"SpaceAfterSlash", Member::address, "10.66.0.2/ 32", cidr},
    {"HostNameCidr", Member::address, "node/32", cidr},
    {"TwoIpv4WithSpace", Member::dns, "1.1.1.1, 8.8.8.8", nullptr},
    {"TabsTrimmed", Member::dns, "\t1.1.1.1\t,\t8.8.8.8 ", nullptr},
    {"Ipv6Alone", Member::dns, "2606:4700:4700::1111", nullptr},
    {"FourAddresses", Member::dns, "1.1.1.1,1.0.0.1,8.8.8.8,8.8.4.4", nullptr},
    {"FiveAddresses", Member::dns, "1.1.1.1,1.0.0.1,8.8.8.8,8.8.4.4,9.9.9.9", dnsMessage},
    {"EmptyDns", Member::dns, "", dnsMessage},
    {"TrailingComma", Member::dns, "1.1.1.1,", dnsMessage},
    {"HostNameDns", Member::dns, "dns.example.net", dnsMessage},
    {"LineBreakIsNotTrimmed", Member::dns, "1.1.1.1\n", dnsMessage},
    {"BracketedIpv6Dns", Member::dns, "[2606:4700:4700::1111]", dnsMessage},
};

INSTANTIATE_TEST_SUITE_P(Tests, NodeValidation, testing::ValuesIn(nodeCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Where two rules fail, the first is reported.
TEST(NodeValidationOrder, BadEndpointWinsOverBadAddress)
{
    NodeConfiguration node = goodNode();
    node.endpoint = "x";
    node.address = "x";
    EXPECT_EQ(validationMessage(node), nameKeyEndpoint);
}

TEST(NodeValidationOrder, BadAddressWinsOverBadDns)
{
    NodeConfiguration node = goodNode();
    node.address = "10.66.0.2";
    node.dns = "";
    EXPECT_EQ(validationMessage(node), cidr);
}

TEST(NodeConfigurationJson, WritesFixedMemberNamesAndLeavesOutAnAbsentTimezone)
{
    NodeConfiguration node = goodNode();
    EXPECT_EQ(node.toJsonText(),
              R"({"name":"东京 1","region":"JP","endpoint":"198.51.100.7:443","public_key":")" +
                  realKey() + R"(","address":"10.66.0.2/32","dns":"1.1.1.1"})");
    node.timezone = "Asia/Tokyo";
    EXPECT_EQ(json::parse(node.toJsonText())["timezone"], "Asia/Tokyo");
    EXPECT_EQ(NodeConfiguration::fromJsonText(node.toJsonText()), node);
}

TEST(NodeConfigurationJson, ReadingRequiresEveryStringMember)
{
    const json::Json good = json::parse(goodNode().toJsonText());
    // Each member is removed, set to null and given a number in turn, always on a new copy of the
    // good document, so one defect never hides another.
    for (const char* member : {"name", "region", "endpoint", "public_key", "address", "dns"}) {
        json::Json missing = good;
        missing.erase(member);
        EXPECT_THROW(NodeConfiguration::fromJson(missing), json::DecodingError) << member;
        json::Json null = good;
        null[member] = nullptr;
        EXPECT_THROW(NodeConfiguration::fromJson(null), json::DecodingError) << member;
        json::Json number = good;
        number[member] = 1;
        EXPECT_THROW(NodeConfiguration::fromJson(number), json::DecodingError) << member;
    }
    // The timezone is the exception: null reads as absent. A value of the wrong type is still an
    // error and is not treated as absent.
    json::Json timezone = good;
    timezone["timezone"] = nullptr;
    EXPECT_FALSE(NodeConfiguration::fromJson(timezone).timezone);
    timezone["timezone"] = 8;
    EXPECT_THROW(NodeConfiguration::fromJson(timezone), json::DecodingError);
}

TEST(NodeConfigurationResponseJson, ReadsOptionalMembersAndFailsAsAWholeOnABrokenNode)
{
    // Only "ok" is required; a response without a node is still readable.
    const auto ok = NodeConfigurationResponse::fromJsonText(R"({"ok":true})");
    EXPECT_TRUE(ok.ok);
    EXPECT_FALSE(ok.node);

    const auto refused = NodeConfigurationResponse::fromJsonText(
        R"({"ok":false,"node":null,"code":"quota","message":"额度已用完"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, "quota");
    EXPECT_EQ(refused.message, "额度已用完");

    // The damaged node must not be dropped quietly, which would leave a response that says ok but
    // has no node.
    json::Json node = json::parse(goodNode().toJsonText());
    node.erase("public_key");
    const json::Json withBrokenNode = {{"ok", true}, {"node", node}};
    EXPECT_THROW(NodeConfigurationResponse::fromJson(withBrokenNode), json::DecodingError);
    EXPECT_THROW(NodeConfigurationResponse::fromJsonText(R"({"code":"x","message":"y"})"),
                 json::DecodingError);
    // The text "true" is not taken for the boolean.
    EXPECT_THROW(NodeConfigurationResponse::fromJsonText(R"({"ok":"true"})"), json::DecodingError);
    EXPECT_THROW(NodeConfigurationResponse::fromJsonText("[]"), json::DecodingError);
}

} // namespace
} // namespace halcyon
