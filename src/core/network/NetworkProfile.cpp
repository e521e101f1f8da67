/*
 * Applies the rules for a whole network profile and converts it to and from JSON, leaving the
 * details of each hop to ExitNode. Decoding does not call validate, so a profile read from text
 * can break the rules until the caller runs that check.
 */
#include "core/network/NetworkProfile.h"

#include "core/common/Errors.h"

#include <algorithm>

namespace halcyon {
namespace {

// Compares every pair by id alone; two hops with different ids but the same host count as
// distinct.
bool hasDistinctIds(const std::vector<ExitNode>& hops)
{
    for (std::size_t i = 0; i < hops.size(); ++i) {
        for (std::size_t j = i + 1; j < hops.size(); ++j) {
            if (hops[i].id == hops[j].id)
                return false;
        }
    }
    return true;
}

} // namespace

void NetworkProfile::validate() const
{
    if (schemaVersion != 1 || revision.empty())
        throw SettingsError("不支持的网络配置版本。");
    // A direct profile is finished here, so the hop rules below concern managed mode.
    if (mode == NetworkMode::direct) {
        if (!hops.empty())
            throw SettingsError("直连配置不能包含出口节点。");
        return;
    }
    // The size tests come first, so the pairwise comparison runs on at most two hops.
    if (hops.empty() || hops.size() > 2 || !hasDistinctIds(hops))
        throw SettingsError("受管理网络需要一至两个不同的出口节点。");
    if (!std::all_of(hops.begin(), hops.end(),
                     [](const ExitNode& hop) { return hop.isWellFormed(); }))
        throw SettingsError("出口节点配置不完整或格式错误。");
}

json::OrderedJson NetworkProfile::toJson() const
{
    // Created as an array explicitly, so that a profile without hops writes [] and not null, which
    // fromJson would refuse.
    json::OrderedJson hopList = json::OrderedJson::array();
    for (const ExitNode& hop : hops)
        hopList.push_back(hop.toJson());
    return {
        {"schemaVersion", schemaVersion},
        {"revision", revision},
        {"mode", toText(mode)},
        {"hops", std::move(hopList)},
        {"failurePolicy", toText(failurePolicy)},
    };
}

std::string NetworkProfile::toJsonText() const
{
    return toJson().dump();
}

NetworkProfile NetworkProfile::fromJson(const json::Json& value)
{
    const json::Json& object = json::requireObject(value, "NetworkProfile");
    NetworkProfile profile;
    profile.schemaVersion = json::requireInt64(object, "schemaVersion");
    profile.revision = json::requireString(object, "revision");
    profile.mode = networkModeFromText(json::requireString(object, "mode"), "mode");
    const auto hops = object.find("hops");
    if (hops == object.end() || hops->is_null())
        throw json::DecodingError("hops", "缺失");
    if (!hops->is_array())
        throw json::DecodingError("hops", "不是数组");
    // Order in the array becomes order in the chain; the first hop that fails to decode ends the
    // whole decoding.
    for (const json::Json& hop : *hops)
        profile.hops.push_back(ExitNode::fromJson(hop));
    profile.failurePolicy =
        networkFailurePolicyFromText(json::requireString(object, "failurePolicy"), "failurePolicy");
    return profile;
}

NetworkProfile NetworkProfile::fromJsonText(std::string_view text)
{
    return fromJson(json::parse(text));
}

} // namespace halcyon
