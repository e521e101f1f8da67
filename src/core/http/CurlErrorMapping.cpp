/*
 * Turns libcurl's report of a failed transfer into a single HttpError. httpErrorFor asks
 * contextualError first, which weighs the result code against the proxy, the progress of the
 * request and the certificate check. Codes it leaves open are looked up in plainFailures, and
 * those the table lacks become unknown. The two sets do not overlap: a table row for a code that
 * contextualError already settles would never be reached. libcurl's message travels along
 * unchanged on every path.
 */
#include "core/http/CurlErrorMapping.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <optional>

namespace halcyon {
namespace {

HttpError urlError(long code, const CurlFailure& failure)
{
    return HttpError(HttpError::urlDomain, code, failure.message);
}

HttpError networkError(long code, const CurlFailure& failure)
{
    return HttpError(HttpError::networkDomain, code, failure.message);
}

// Matches the prefix only, so socks4, socks4a, socks5 and socks5h all count. The comparison is
// case-sensitive and relies on the lower-case scheme that performTransfer passes.
bool isSocks(const std::string& scheme)
{
    return scheme.rfind("socks", 0) == 0;
}

// The proxy could not be reached at all.
HttpError proxyUnreachable(const CurlFailure& failure)
{
    // Only "https" gets the HTTPS code; every other scheme, a SOCKS one included, shares the HTTP
    // proxy code.
    return networkError(failure.proxyScheme == "https"
                            ? NetworkErrorCode::httpsProxyConnectionFailure
                            : NetworkErrorCode::httpProxyConnectionFailure,
                        failure);
}

// Folds libcurl's CURLPX_* detail into fewer codes: a user name that is too long and a failure
// while sending the credentials both come out as socks5BadCredentials, for instance.
long socksCode(long proxyError)
{
    using namespace NetworkErrorCode;
    switch (proxyError) {
    case CURLPX_REQUEST_FAILED:
        return socks4RequestFailed;
    case CURLPX_IDENTD:
        return socks4IdentdFailed;
    case CURLPX_IDENTD_DIFFER:
        return socks4IdConflict;
    case CURLPX_BAD_VERSION:
        return socksUnsupportedServerVersion;
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
        return socks5NoAcceptableMethod;
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
    case CURLPX_SEND_AUTH:
    case CURLPX_RECV_AUTH:
        return socks5BadCredentials;
    case CURLPX_GSSAPI:
    case CURLPX_GSSAPI_PERMSG:
    case CURLPX_GSSAPI_PROTECTION:
        return socks5UnsupportedNegotiationMethod;
    case CURLPX_BAD_ADDRESS_TYPE:
    case CURLPX_RECV_ADDRESS:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
        return socks5BadResponseAddress;
    // Also takes CURLPX_OK, so a SOCKS failure reported without detail still gets a SOCKS code.
    default:
        return socks5BadState;
    }
}

// Takes OpenSSL's verify result, which tells apart failures that libcurl lumps together under
// CURLE_PEER_FAILED_VERIFICATION.
long certificateCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return UrlErrorCode::serverCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return UrlErrorCode::serverCertificateNotYetValid;
    // In all of these the chain does not lead to a root in the store, be it a missing issuer or a
    // self-signed certificate.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return UrlErrorCode::serverCertificateHasUnknownRoot;
    // A result of 0 lands here as well, so a failed check without a recorded reason still counts
    // as untrusted.
    default:
        return UrlErrorCode::serverCertificateUntrusted;
    }
}

// libcurl's failures that mean one thing whatever the route: the URL loading system's code.
struct PlainFailure {
    CURLcode code;
    long urlCode;
};
// Searched from top to bottom, one row per code. CURLE_WRITE_ERROR means cancelled because
// performTransfer reports it when the observer refuses a response or its data.
constexpr PlainFailure plainFailures[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, UrlErrorCode::unsupportedURL},
    {CURLE_URL_MALFORMAT, UrlErrorCode::badURL},
    {CURLE_COULDNT_RESOLVE_HOST, UrlErrorCode::cannotFindHost},
    {CURLE_OPERATION_TIMEDOUT, UrlErrorCode::timedOut},
    {CURLE_GOT_NOTHING, UrlErrorCode::networkConnectionLost},
    {CURLE_PARTIAL_FILE, UrlErrorCode::networkConnectionLost},
    {CURLE_HTTP2, UrlErrorCode::networkConnectionLost},
    {CURLE_HTTP2_STREAM, UrlErrorCode::networkConnectionLost},
    {CURLE_SSL_SHUTDOWN_FAILED, UrlErrorCode::networkConnectionLost},
    {CURLE_TOO_MANY_REDIRECTS, UrlErrorCode::httpTooManyRedirects},
    {CURLE_BAD_CONTENT_ENCODING, UrlErrorCode::cannotDecodeContentData},
    {CURLE_SSL_ISSUER_ERROR, UrlErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, UrlErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_CERTPROBLEM, UrlErrorCode::clientCertificateRejected},
    {CURLE_SSL_CLIENTCERT, UrlErrorCode::clientCertificateRequired},
    {CURLE_SSL_CONNECT_ERROR, UrlErrorCode::secureConnectionFailed},
    {CURLE_SSL_CIPHER, UrlErrorCode::secureConnectionFailed},
    {CURLE_SSL_CACERT_BADFILE, UrlErrorCode::secureConnectionFailed},
    {CURLE_SSL_ENGINE_NOTFOUND, UrlErrorCode::secureConnectionFailed},
    {CURLE_SSL_ENGINE_SETFAILED, UrlErrorCode::secureConnectionFailed},
    {CURLE_SSL_ENGINE_INITFAILED, UrlErrorCode::secureConnectionFailed},
    {CURLE_SSL_CRL_BADFILE, UrlErrorCode::secureConnectionFailed},
    {CURLE_USE_SSL_FAILED, UrlErrorCode::secureConnectionFailed},
    {CURLE_ABORTED_BY_CALLBACK, UrlErrorCode::cancelled},
    {CURLE_WRITE_ERROR, UrlErrorCode::cancelled},
};

// The failures whose meaning depends on the proxy, on how far the request got or on the
// certificate check; nothing for the others.
std::optional<HttpError> contextualError(const CurlFailure& failure)
{
    const bool proxied = !failure.proxyScheme.empty();
    // A proxy that answered CONNECT with anything but 2xx: the tunnel never opened.
    const bool tunnelRefused = proxied && !failure.sent && failure.connectCode != 0 &&
                               (failure.connectCode < 200 || failure.connectCode > 299);
    switch (failure.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return proxyUnreachable(failure);
    case CURLE_COULDNT_CONNECT:
        // With a proxy in use, libcurl only ever connects to the proxy itself.
        return proxied ? proxyUnreachable(failure)
                       : urlError(UrlErrorCode::cannotConnectToHost, failure);
    case CURLE_PROXY:
        // Only SOCKS handshakes have their reason in proxyError; for other proxies the failure
        // counts as not reaching the proxy.
        if (isSocks(failure.proxyScheme))
            return networkError(socksCode(failure.proxyError), failure);
        return proxyUnreachable(failure);
    case CURLE_WEIRD_SERVER_REPLY:
        // Before the origin request has gone out, the unreadable reply can only be blamed on the
        // proxy; afterwards it is treated as the origin's.
        if (proxied && !failure.sent)
            return networkError(NetworkErrorCode::httpsProxyUnexpectedConnectResponse, failure);
        return urlError(UrlErrorCode::cannotParseResponse, failure);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // A refused CONNECT surfaces as a plain send or receive error, so the proxy's status
        // decides. With nothing sent, 407 gives httpBadProxyCredentials and 502 gives
        // httpsProxyUnexpectedConnectResponse; after a 200 the tunnel was open, and the same error
        // is a lost connection.
        if (tunnelRefused)
            return networkError(failure.connectCode == 407
                                    ? NetworkErrorCode::httpBadProxyCredentials
                                    : NetworkErrorCode::httpsProxyUnexpectedConnectResponse,
                                failure);
        return urlError(UrlErrorCode::networkConnectionLost, failure);
    case CURLE_PEER_FAILED_VERIFICATION:
        return urlError(certificateCode(failure.verifyResult), failure);
    // Returning nothing hands the code on to the plainFailures lookup in httpErrorFor.
    default:
        return std::nullopt;
    }
}

} // namespace

HttpError httpErrorFor(const CurlFailure& failure)
{
    if (std::optional<HttpError> error = contextualError(failure))
        return std::move(*error);
    for (const PlainFailure& plain : plainFailures) {
        if (plain.code == failure.code)
            return urlError(plain.urlCode, failure);
    }
    // CURLE_OUT_OF_MEMORY, which performTransfer also uses when the multi handle fails, has no row
    // and ends here.
    return urlError(UrlErrorCode::unknown, failure);
}

} // namespace halcyon
