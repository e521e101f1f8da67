#pragma once

#include "core/http/HttpError.h"

#include <string>

namespace halcyon {

// What libcurl reported about a failed transfer, beyond its result code.
struct CurlFailure {
    int code = 0;            // CURLcode
    std::string proxyScheme; // scheme of the proxy in use ("http", "socks5", ...); empty: none
    long proxyError = 0;     // CURLINFO_PROXY_ERROR (SOCKS handshakes)
    long connectCode = 0;    // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
    long verifyResult = 0;   // CURLINFO_SSL_VERIFYRESULT: OpenSSL's X509_V_ERR_* code
    bool sent = false;       // the origin request had gone out
    std::string message;     // libcurl's error text, for logs
};

// The domain and code a failure carries. With a proxy in use, failures to reach the proxy or
// to open a tunnel through it are the network domain's proxy codes; everything else maps to the
// URL domain.
HttpError httpErrorFor(const CurlFailure& failure);

} // namespace halcyon
