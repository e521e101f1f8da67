/*
 * Checks the rules a network profile must meet and the JSON form of profiles and status reports.
 * The validation table starts from a profile that passes, breaks one or more things in it, and
 * expects the message of the rule that comes first: version and revision, then the number and
 * identity of hops, then the details of each hop. The JSON tests write and read back whole values,
 * and then damage valid text one member at a time.
 */
#include "core/network/NetworkProfile.h"

#include "core/common/Errors.h"
#include "core/network/NetworkStatus.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace halcyon {
namespace {

// A hop that passes all rules, so that a case fails only for what it changes. Two hops built with
// the default id count as the same node.
ExitNode goodHop(std::string id = "hop-1")
{
    return {std::move(id),      ExitKind::vps, "DE",    TunnelProtocol::wireguard,
            "exit.example.net", 51820,         "cred-1"};
}

NetworkProfile managed(std::vector<ExitNode> hops)
{
    return {1, "r1", NetworkMode::managed, std::move(hops), NetworkFailurePolicy::block};
}

// Returns nothing for a valid profile. Only SettingsError is caught; another kind of exception
// fails the test by itself.
std::optional<std::string> validationMessage(const NetworkProfile& profile)
{
    try {
        profile.validate();
        return std::nullopt;
    } catch (const SettingsError& error) {
        return error.message();
    }
}

// Also the message for an empty revision, not just for an unsupported schema number.
constexpr const char* version = "不支持的网络配置版本。";
constexpr const char* directWithHops = "直连配置不能包含出口节点。";
// Covers three faults: no hop at all, more than two, and two hops that share an id.
constexpr const char* hopCount = "受管理网络需要一至两个不同的出口节点。";
constexpr const char* badHop = "出口节点配置不完整或格式错误。";

// The profile a case checks, and the message of its first failing rule (none when it passes).
struct ProfileCase {
    const char* name;
    // A plain function pointer, to which lambdas without captures convert. This is what lets the
    // table be constexpr, with profiles built only when a case runs.
    NetworkProfile (*make)();
    const char* message;
};

ExitNode hopWith(const std::function<void(ExitNode&)>& change)
{
    ExitNode hop = goodHop();
    change(hop);
    return hop;
}

class ProfileValidation : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileValidation, ReportsTheFirstFailingRule)
{
    const NetworkProfile profile = GetParam().make();
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the snapshot to compare with
    const NetworkProfile copy = profile;
    // A null message means the profile must pass. It has to be turned into std::nullopt, because a
    // std::string must not be built from a null pointer.
    EXPECT_EQ(validationMessage(profile),
              GetParam().message ? std::optional<std::string>(GetParam().message) : std::nullopt);
    // Validation must report and never repair, so the profile has to equal the snapshot
    // afterwards.
    EXPECT_EQ(profile, copy);
}

// The table covers order as well as content. Country codes must be two capital ASCII letters:
// "\xc3\x89S" is an accented E followed by S in UTF-8, and "D\xcc\x81" is a D with a combining
// accent, so both look about right but fail. Ports are tested at the edges: 0 and 65536 fail,
// 65535 passes.
constexpr ProfileCase profileCases[] = {
    {"SchemaTwoWinsOverBrokenHops",
     [] {
         // Port 0 breaks the hop rule too, but the version rule is checked earlier and its message
         // wins.
         auto p = managed({hopWith([](ExitNode& h) { h.port = 0; })});
         p.schemaVersion = 2;
         return p;
     },
     version},
    {"EmptyRevision",
     [] {
         auto p = managed({goodHop()});
         p.revision.clear();
         return p;
     },
     version},
    {"DirectWithAHop",
     [] {
         return NetworkProfile{1, "r", NetworkMode::direct, {goodHop()}, {}};
     },
     directWithHops},
    {"DirectBlock",
     [] {
         return NetworkProfile{1, "r", NetworkMode::direct, {}, NetworkFailurePolicy::block};
     },
     nullptr},
    {"DirectFallback",
     [] {
         return NetworkProfile{
             1, "r", NetworkMode::direct, {}, NetworkFailurePolicy::directFallback};
     },
     nullptr},
    {"ManagedWithoutHops", [] { return managed({}); }, hopCount},
    {"ManagedWithThreeBrokenHops",
     [] {
         // The ids are hop-1, b and c, all different, so the number of hops alone triggers the
         // message, ahead of the empty host.
         ExitNode broken = hopWith([](ExitNode& h) { h.host.clear(); });
         return managed({broken, hopWith([](ExitNode& h) { h.id = "b"; }),
                         hopWith([](ExitNode& h) { h.id = "c"; })});
     },
     hopCount},
    {"SharedIdWinsOverBrokenHops",
     [] {
         // Both hops keep the default id. The clash is reported before the bad port.
         return managed({hopWith([](ExitNode& h) { h.port = 0; }), goodHop()});
     },
     hopCount},
    {"IdsDifferingInCaseAreDistinct",
     [] {
         // Ids are compared exactly, without folding case.
         return managed({goodHop("hop"), goodHop("HOP")});
     },
     nullptr},
    {"OneGoodHop", [] { return managed({goodHop()}); }, nullptr},
    {"EmptyId", [] { return managed({hopWith([](ExitNode& h) { h.id.clear(); })}); }, badHop},
    {"EmptyCredential",
     [] { return managed({hopWith([](ExitNode& h) { h.credentialReference.clear(); })}); }, badHop},
    {"LowerCaseCountry",
     [] { return managed({hopWith([](ExitNode& h) { h.countryCode = "us"; })}); }, badHop},
    {"ThreeLetterCountry",
     [] { return managed({hopWith([](ExitNode& h) { h.countryCode = "USA"; })}); }, badHop},
    {"OneLetterCountry",
     [] { return managed({hopWith([](ExitNode& h) { h.countryCode = "D"; })}); }, badHop},
    {"AccentedCountry",
     [] { return managed({hopWith([](ExitNode& h) { h.countryCode = "\xc3\x89S"; })}); }, badHop},
    {"CombiningMarkCountry",
     [] { return managed({hopWith([](ExitNode& h) { h.countryCode = "D\xcc\x81"; })}); }, badHop},
    {"HostWithSlash", [] { return managed({hopWith([](ExitNode& h) { h.host = "a/b"; })}); },
     badHop},
    {"HostWithAt", [] { return managed({hopWith([](ExitNode& h) { h.host = "user@host"; })}); },
     badHop},
    {"HostWithSpace", [] { return managed({hopWith([](ExitNode& h) { h.host = "exit host"; })}); },
     badHop},
    {"HostWithNoBreakSpace",
     [] { return managed({hopWith([](ExitNode& h) { h.host = "exit\xc2\xa0host"; })}); }, badHop},
    {"HostWithLineBreak", [] { return managed({hopWith([](ExitNode& h) { h.host = "exit\n"; })}); },
     badHop},
    {"PortZero", [] { return managed({hopWith([](ExitNode& h) { h.port = 0; })}); }, badHop},
    {"Port65536", [] { return managed({hopWith([](ExitNode& h) { h.port = 65536; })}); }, badHop},
    {"Port65535", [] { return managed({hopWith([](ExitNode& h) { h.port = 65535; })}); }, nullptr},
    {"GoodFirstHopBadSecond",
     [] {
         return managed({goodHop("a"), hopWith([](ExitNode& h) {
                             // A distinct id gets the profile past the identity rule, so the lower
                             // case country is what fails, which proves that the second hop is
                             // examined too.
                             h.id = "b";
                             h.countryCode = "de";
                         })});
     },
     badHop},
};

INSTANTIATE_TEST_SUITE_P(Rules, ProfileValidation, testing::ValuesIn(profileCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(NetworkProfileJson, RoundTripsHopsAsAnArrayOfNodes)
{
    NetworkProfile profile = managed({goodHop("a"), goodHop("b")});
    // The second hop and the policy move away from the defaults of the helpers, so a member
    // dropped or swapped between hops would break the round trip.
    profile.hops[1].transport = TunnelProtocol::openVPN;
    profile.hops[1].kind = ExitKind::residential;
    profile.failurePolicy = NetworkFailurePolicy::directFallback;

    const json::Json written = json::parse(profile.toJsonText());
    ASSERT_TRUE(written["hops"].is_array());
    // The written name is all lower case, unlike the enumerator, while "directFallback" keeps its
    // capital.
    EXPECT_EQ(written["hops"][1]["transport"], "openvpn");
    EXPECT_EQ(written["failurePolicy"], "directFallback");
    EXPECT_EQ(NetworkProfile::fromJsonText(profile.toJsonText()), profile);
}

TEST(NetworkProfileJson, ReadingFailsOnMissingMistypedOrUnknownMembers)
{
    const std::string good = managed({goodHop()}).toJsonText();
    // Parses the valid text afresh for each change, so each broken document has exactly one fault.
    const auto edited = [&](const std::function<void(json::Json&)>& change) {
        json::Json document = json::parse(good);
        change(document);
        return document.dump();
    };
    // Names are matched with their exact case, so "openVPN", "Managed" and "VPS" are refused.
    // There is no conversion either: a port given as the string "443" or a null version fails, and
    // an object does not pass for the list of hops.
    const std::string broken[] = {
        edited([](json::Json& d) { d["hops"][0]["transport"] = "openVPN"; }),
        edited([](json::Json& d) { d["mode"] = "Managed"; }),
        edited([](json::Json& d) { d.erase("failurePolicy"); }),
        edited([](json::Json& d) { d["hops"][0].erase("credentialReference"); }),
        edited([](json::Json& d) { d["hops"][0]["port"] = "443"; }),
        edited([](json::Json& d) { d["schemaVersion"] = nullptr; }),
        edited([](json::Json& d) { d["hops"] = json::Json::object(); }),
        edited([](json::Json& d) { d["hops"][0]["kind"] = "VPS"; }),
    };
    for (const auto& text : broken)
        EXPECT_THROW(NetworkProfile::fromJsonText(text), json::DecodingError) << text;

    // An unknown extra member is ignored, unlike an unknown value in a known member.
    EXPECT_NO_THROW(NetworkProfile::fromJsonText(edited([](json::Json& d) { d["extra"] = 1; })));
}

TEST(NetworkStatusJson, OptionalMembersMayBeAbsentOrNullAndAreLeftOutWhenAbsent)
{
    // One optional member is null and the others are absent; both read as no value. Writing then
    // drops the null one, so the text does not come back unchanged.
    const NetworkStatus bare =
        NetworkStatus::fromJsonText(R"({"state":"connected","activeNodeIDs":["a","b"],)"
                                    R"("appliedRevision":null})");
    EXPECT_EQ(bare.state, NetworkConnectionState::connected);
    EXPECT_EQ(bare.activeNodeIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(bare.appliedRevision);
    EXPECT_EQ(bare.toJsonText(), R"({"state":"connected","activeNodeIDs":["a","b"]})");

    NetworkStatus full = bare;
    full.appliedRevision = "r7";
    full.observedExitIP = "203.0.113.9";
    // 08:00 UTC on 31 January 2026, which has to be written with a trailing Z and without
    // fractions of a second.
    full.checkedAt =
        std::chrono::sys_days(std::chrono::year(2026) / 1 / 31) + std::chrono::hours(8);
    EXPECT_EQ(json::parse(full.toJsonText())["checkedAt"], "2026-01-31T08:00:00Z");
    EXPECT_EQ(NetworkStatus::fromJsonText(full.toJsonText()), full);
}

TEST(NetworkStatusJson, ReadingFailsOnMissingRequiredMembersAndUnknownStates)
{
    // Both required members are removed in turn. The date of 30 February has the right shape but
    // no such day exists, and it must be refused instead of rolling over into March.
    const char* broken[] = {
        R"({"activeNodeIDs":[]})",
        R"({"state":"connected"})",
        R"({"state":"Connected","activeNodeIDs":[]})",
        R"({"state":"failed","activeNodeIDs":[1]})",
        R"({"state":"failed","activeNodeIDs":[],"checkedAt":"2026-02-30T00:00:00Z"})",
        R"({"state":"failed","activeNodeIDs":[],"observedExitIP":7})",
    };
    for (const char* text : broken)
        EXPECT_THROW(NetworkStatus::fromJsonText(text), json::DecodingError) << text;
}

} // namespace
} // namespace halcyon
