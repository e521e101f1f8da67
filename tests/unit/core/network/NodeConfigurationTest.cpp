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

std::optional<std::string> validationMessage(const NodeConfiguration& node)
{
    try {
        node.validate();
        return std::nullopt;
    } catch (const SettingsError& error) {
        return error.message();
    }
}

constexpr const char* nameKeyEndpoint = "节点名称、公钥或连接地址无效。";
constexpr const char* cidr = "节点返回的客户机地址不是有效 CIDR。";
constexpr const char* dnsMessage = "节点 DNS 必须为有效 IP 地址。";

struct NodeCase {
    const char* name;
    std::function<void(NodeConfiguration&)> change;
    std::optional<std::string> message;
};

class NodeValidation : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeValidation, ReportsTheFirstFailingTest)
{
    NodeConfiguration node = goodNode();
    GetParam().change(node);
    const NodeConfiguration copy = node;
    EXPECT_EQ(validationMessage(node), GetParam().message);
    EXPECT_EQ(node, copy);
}

auto endpoint(std::string text)
{
    return [text = std::move(text)](NodeConfiguration& n) { n.endpoint = text; };
}
auto address(std::string text)
{
    return [text = std::move(text)](NodeConfiguration& n) { n.address = text; };
}
auto dns(std::string text)
{
    return [text = std::move(text)](NodeConfiguration& n) { n.dns = text; };
}

std::vector<NodeCase> nodeCases()
{
    return {
        {"Good", [](NodeConfiguration&) {}, std::nullopt},
        {"SpacesOnlyName", [](NodeConfiguration& n) { n.name = "  "; }, std::nullopt},
        {"TimezoneIsNotExamined", [](NodeConfiguration& n) { n.timezone = " \n"; }, std::nullopt},
        {"EmptyName", [](NodeConfiguration& n) { n.name.clear(); }, nameKeyEndpoint},
        {"EmptyRegion", [](NodeConfiguration& n) { n.region.clear(); }, nameKeyEndpoint},
        {"ZeroKey", [](NodeConfiguration& n) { n.publicKey = zeroKey(); }, nameKeyEndpoint},
        {"BadEndpointWinsOverBadAddress",
         [](NodeConfiguration& n) {
             n.endpoint = "x";
             n.address = "x";
         },
         nameKeyEndpoint},
        {"Ipv6Endpoint", endpoint("[2001:db8::7]:443"), std::nullopt},
        {"HostNameEndpoint", endpoint("wg-1.example.net:51820"), std::nullopt},
        {"PortWithLeadingZero", endpoint("198.51.100.7:0443"), std::nullopt},
        {"NoPort", endpoint("198.51.100.7"), nameKeyEndpoint},
        {"EmptyPort", endpoint("198.51.100.7:"), nameKeyEndpoint},
        {"PortZero", endpoint("198.51.100.7:0"), nameKeyEndpoint},
        {"Port65536", endpoint("198.51.100.7:65536"), nameKeyEndpoint},
        {"HugePort", endpoint("198.51.100.7:99999999999999999999"), nameKeyEndpoint},
        {"Port65535", endpoint("198.51.100.7:65535"), std::nullopt},
        {"TrailingSlash", endpoint("198.51.100.7:443/"), nameKeyEndpoint},
        {"UserPart", endpoint("wg@198.51.100.7:443"), nameKeyEndpoint},
        {"UserAndPassword", endpoint("wg:pw@198.51.100.7:443"), nameKeyEndpoint},
        {"EmptyQuery", endpoint("198.51.100.7:443?"), nameKeyEndpoint},
        {"EmptyFragment", endpoint("198.51.100.7:443#"), nameKeyEndpoint},
        {"SpaceInside", endpoint("198.51.100.7 :443"), nameKeyEndpoint},
        {"TrailingSpace", endpoint("198.51.100.7:443 "), nameKeyEndpoint},
        {"LeadingSpace", endpoint(" 198.51.100.7:443"), nameKeyEndpoint},
        {"TrailingLineBreak", endpoint("198.51.100.7:443\n"), nameKeyEndpoint},
        {"EmptyHost", endpoint(":443"), nameKeyEndpoint},
        {"UnbracketedIpv6", endpoint("2001:db8::7:443"), nameKeyEndpoint},
        {"BadIpv6Literal", endpoint("[2001:db8::g]:443"), nameKeyEndpoint},
        {"Ipv6LiteralWithoutPort", endpoint("[2001:db8::7]"), nameKeyEndpoint},
        {"EmptyEndpoint", endpoint(""), nameKeyEndpoint},
        {"Ipv4Cidr", address("10.66.0.2/32"), std::nullopt},
        {"Ipv6Cidr", address("fd00::2/128"), std::nullopt},
        {"ZeroPrefix", address("10.66.0.2/0"), std::nullopt},
        {"PlusSignPrefix", address("10.66.0.2/+24"), std::nullopt},
        {"Prefix33", address("10.66.0.2/33"), cidr},
        {"Prefix129", address("fd00::2/129"), cidr},
        {"NoPrefix", address("10.66.0.2"), cidr},
        {"EmptyPrefix", address("10.66.0.2/"), cidr},
        {"NegativePrefix", address("10.66.0.2/-1"), cidr},
        {"TwoSlashes", address("10.66.0.2/24/1"), cidr},
        {"SpaceBeforeSlash", address("10.66.0.2 /32"), cidr},
        {"SpaceAfterSlash", address("10.66.0.2/ 32"), cidr},
        {"HostNameCidr", address("node/32"), cidr},
        {"BadAddressWinsOverBadDns",
         [](NodeConfiguration& n) {
             n.address = "10.66.0.2";
             n.dns = "";
         },
         cidr},
        {"TwoIpv4WithSpace", dns("1.1.1.1, 8.8.8.8"), std::nullopt},
        {"TabsTrimmed", dns("\t1.1.1.1\t,\t8.8.8.8 "), std::nullopt},
        {"Ipv6Alone", dns("2606:4700:4700::1111"), std::nullopt},
        {"FourAddresses", dns("1.1.1.1,1.0.0.1,8.8.8.8,8.8.4.4"), std::nullopt},
        {"FiveAddresses", dns("1.1.1.1,1.0.0.1,8.8.8.8,8.8.4.4,9.9.9.9"), dnsMessage},
        {"EmptyDns", dns(""), dnsMessage},
        {"TrailingComma", dns("1.1.1.1,"), dnsMessage},
        {"HostNameDns", dns("dns.example.net"), dnsMessage},
        {"LineBreakIsNotTrimmed", dns("1.1.1.1\n"), dnsMessage},
        {"BracketedIpv6Dns", dns("[2606:4700:4700::1111]"), dnsMessage},
    };
}

INSTANTIATE_TEST_SUITE_P(Tests, NodeValidation, testing::ValuesIn(nodeCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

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
    json::Json timezone = good;
    timezone["timezone"] = nullptr;
    EXPECT_FALSE(NodeConfiguration::fromJson(timezone).timezone);
    timezone["timezone"] = 8;
    EXPECT_THROW(NodeConfiguration::fromJson(timezone), json::DecodingError);
}

TEST(NodeConfigurationResponseJson, ReadsOptionalMembersAndFailsAsAWholeOnABrokenNode)
{
    const auto ok = NodeConfigurationResponse::fromJsonText(R"({"ok":true})");
    EXPECT_TRUE(ok.ok);
    EXPECT_FALSE(ok.node);

    const auto refused = NodeConfigurationResponse::fromJsonText(
        R"({"ok":false,"node":null,"code":"quota","message":"额度已用完"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, "quota");
    EXPECT_EQ(refused.message, "额度已用完");

    json::Json node = json::parse(goodNode().toJsonText());
    node.erase("public_key");
    const json::Json withBrokenNode = {{"ok", true}, {"node", node}};
    EXPECT_THROW(NodeConfigurationResponse::fromJson(withBrokenNode), json::DecodingError);
    EXPECT_THROW(NodeConfigurationResponse::fromJsonText(R"({"code":"x","message":"y"})"),
                 json::DecodingError);
    EXPECT_THROW(NodeConfigurationResponse::fromJsonText(R"({"ok":"true"})"), json::DecodingError);
    EXPECT_THROW(NodeConfigurationResponse::fromJsonText("[]"), json::DecodingError);
}

} // namespace
} // namespace halcyon
