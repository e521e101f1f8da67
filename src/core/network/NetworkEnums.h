#pragma once

#include <string>
#include <string_view>

namespace halcyon {

// The enumerations of the network profile model. Each is stored and exchanged as its text
// value; reading a text that is not one of the values throws json::DecodingError.

enum class ExitKind { vps, residential };
enum class TunnelProtocol { wireguard, openVPN, socks5 };
enum class NetworkMode { direct, managed };
enum class NetworkFailurePolicy { block, directFallback };
enum class NetworkConnectionState {
    direct,
    disconnected,
    connecting,
    connected,
    reconnecting,
    failed,
    unsupported
};

std::string_view toText(ExitKind value);
std::string_view toText(TunnelProtocol value);
std::string_view toText(NetworkMode value);
std::string_view toText(NetworkFailurePolicy value);
std::string_view toText(NetworkConnectionState value);

// member names the JSON member the text came from, for the error.
ExitKind exitKindFromText(std::string_view text, const std::string& member);
TunnelProtocol tunnelProtocolFromText(std::string_view text, const std::string& member);
NetworkMode networkModeFromText(std::string_view text, const std::string& member);
NetworkFailurePolicy networkFailurePolicyFromText(std::string_view text, const std::string& member);
NetworkConnectionState networkConnectionStateFromText(std::string_view text,
                                                      const std::string& member);

} // namespace halcyon
