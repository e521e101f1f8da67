#pragma once

#include "core/common/Errors.h"

#include <exception>
#include <string>

namespace halcyon {

// A failure of the URL loading layer, identified like the host platform's networking errors by
// a domain and a signed code, so callers classify it the same way on every host. Raised by
// DirectFallbackClient and ResumableDownload; the description is the user-facing text.
class HttpError final : public DescribedError {
public:
    static constexpr const char* urlDomain = "NSURLErrorDomain";
    static constexpr const char* networkDomain = "kCFErrorDomainCFNetwork";

    // detail: what the transfer library said, for logs only (what()).
    HttpError(std::string domain, long code, const std::string& detail = {});

    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }
    std::string description() const override;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string domain_;
    long code_;
    std::string what_;
};

// Codes of the URL domain.
namespace UrlErrorCode {
inline constexpr long unknown = -1;
inline constexpr long cancelled = -999;
inline constexpr long badURL = -1000;
inline constexpr long timedOut = -1001;
inline constexpr long unsupportedURL = -1002;
inline constexpr long cannotFindHost = -1003;
inline constexpr long cannotConnectToHost = -1004;
inline constexpr long networkConnectionLost = -1005;
inline constexpr long dnsLookupFailed = -1006;
inline constexpr long httpTooManyRedirects = -1007;
inline constexpr long badServerResponse = -1011;
inline constexpr long cannotDecodeContentData = -1016;
inline constexpr long cannotParseResponse = -1017;
inline constexpr long secureConnectionFailed = -1200;
inline constexpr long serverCertificateHasBadDate = -1201;
inline constexpr long serverCertificateUntrusted = -1202;
inline constexpr long serverCertificateHasUnknownRoot = -1203;
inline constexpr long serverCertificateNotYetValid = -1204;
inline constexpr long clientCertificateRejected = -1205;
inline constexpr long clientCertificateRequired = -1206;
inline constexpr long cannotLoadFromNetwork = -2000;
} // namespace UrlErrorCode

// Codes of the network (proxy) domain. The SOCKS errors are 100..129.
namespace NetworkErrorCode {
inline constexpr long socksUnknownClientVersion = 100;
inline constexpr long socksUnsupportedServerVersion = 101;
inline constexpr long socks4RequestFailed = 110;
inline constexpr long socks4IdentdFailed = 111;
inline constexpr long socks4IdConflict = 112;
inline constexpr long socks5BadState = 120;
inline constexpr long socks5BadResponseAddress = 121;
inline constexpr long socks5BadCredentials = 122;
inline constexpr long socks5UnsupportedNegotiationMethod = 123;
inline constexpr long socks5NoAcceptableMethod = 124;
inline constexpr long httpProxyConnectionFailure = 306;
inline constexpr long httpBadProxyCredentials = 307;
inline constexpr long pacFileError = 308;
inline constexpr long pacFileAuthentication = 309;
inline constexpr long httpsProxyConnectionFailure = 310;
inline constexpr long httpsProxyUnexpectedConnectResponse = 311;
} // namespace NetworkErrorCode

// Whether an error belongs to the failures that happen before a request can have reached the
// server (a refused or unreachable host or proxy, a failed name lookup, a TLS failure, a time-out
// or lost connection). Decides the one switch to the proxy-free route. Errors of other types
// answer false.
bool neverConnected(const std::exception& error);
bool neverConnected(const std::exception_ptr& error);

} // namespace halcyon
