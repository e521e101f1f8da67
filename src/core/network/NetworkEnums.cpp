/*
 * Translates the network enumerations to their stored texts and back. Each enumeration has one
 * constexpr table that serves both directions, so writing and reading cannot drift apart. The
 * public functions pick the table, and textOf and valueOf scan it from the front. The two differ
 * on a miss: textOf returns an empty view, while valueOf throws.
 */
#include "core/network/NetworkEnums.h"

#include "core/common/Json.h"

#include <array>
#include <utility>

namespace halcyon {
namespace {

// The size must match the number of rows. Too small does not compile; too large fills the rest
// with the enumeration's first value and an empty text, which valueOf would then accept for empty
// input.
template <typename Enum, std::size_t N>
using TextTable = std::array<std::pair<Enum, std::string_view>, N>;

constexpr TextTable<ExitKind, 2> exitKinds{{
    {ExitKind::vps, "vps"},
    {ExitKind::residential, "residential"},
}};

// openVPN is the one case whose text differs from its name.
constexpr TextTable<TunnelProtocol, 3> tunnelProtocols{{
    {TunnelProtocol::wireguard, "wireguard"},
    {TunnelProtocol::openVPN, "openvpn"},
    {TunnelProtocol::socks5, "socks5"},
}};

constexpr TextTable<NetworkMode, 2> networkModes{{
    {NetworkMode::direct, "direct"},
    {NetworkMode::managed, "managed"},
}};

constexpr TextTable<NetworkFailurePolicy, 2> failurePolicies{{
    {NetworkFailurePolicy::block, "block"},
    {NetworkFailurePolicy::directFallback, "directFallback"},
}};

// "direct" is also a NetworkMode text; separate tables keep the two meanings apart.
constexpr TextTable<NetworkConnectionState, 7> connectionStates{{
    {NetworkConnectionState::direct, "direct"},
    {NetworkConnectionState::disconnected, "disconnected"},
    {NetworkConnectionState::connecting, "connecting"},
    {NetworkConnectionState::connected, "connected"},
    {NetworkConnectionState::reconnecting, "reconnecting"},
    {NetworkConnectionState::failed, "failed"},
    {NetworkConnectionState::unsupported, "unsupported"},
}};

// A new enumerator without a table row still compiles and comes out as empty text, so enumeration
// and table have to change together. The returned view points at a string literal and stays valid
// for the whole run.
template <typename Enum, std::size_t N>
std::string_view textOf(const TextTable<Enum, N>& table, Enum value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return text;
    }
    return {};
}

// The comparison is exact, including case: "openvpn" is found, "openVPN" is not. member serves the
// error alone and has no part in the lookup.
template <typename Enum, std::size_t N>
Enum valueOf(const TextTable<Enum, N>& table, std::string_view text, const std::string& member)
{
    for (const auto& [value, candidate] : table) {
        if (candidate == text)
            return value;
    }
    throw json::DecodingError(member, "不是可识别的取值");
}

} // namespace

std::string_view toText(ExitKind value)
{
    return textOf(exitKinds, value);
}

std::string_view toText(TunnelProtocol value)
{
    return textOf(tunnelProtocols, value);
}

std::string_view toText(NetworkMode value)
{
    return textOf(networkModes, value);
}

std::string_view toText(NetworkFailurePolicy value)
{
    return textOf(failurePolicies, value);
}

std::string_view toText(NetworkConnectionState value)
{
    return textOf(connectionStates, value);
}

ExitKind exitKindFromText(std::string_view text, const std::string& member)
{
    return valueOf(exitKinds, text, member);
}

TunnelProtocol tunnelProtocolFromText(std::string_view text, const std::string& member)
{
    return valueOf(tunnelProtocols, text, member);
}

NetworkMode networkModeFromText(std::string_view text, const std::string& member)
{
    return valueOf(networkModes, text, member);
}

NetworkFailurePolicy networkFailurePolicyFromText(std::string_view text, const std::string& member)
{
    return valueOf(failurePolicies, text, member);
}

NetworkConnectionState networkConnectionStateFromText(std::string_view text,
                                                      const std::string& member)
{
    return valueOf(connectionStates, text, member);
}

} // namespace halcyon
