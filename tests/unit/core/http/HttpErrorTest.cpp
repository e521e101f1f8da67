/*
 * Pins down how HTTP failures are numbered, classified and described. One table feeds domain and
 * code pairs to neverConnected(), another feeds curl failures to httpErrorFor() and compares the
 * resulting domain and code, and a last test checks the text shown to users. The domain matters as
 * much as the code, because the same number can be classified differently in the two domains.
 */
#include "core/http/HttpError.h"

#include "core/common/CancellationError.h"
#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/http/CurlErrorMapping.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace halcyon {
namespace {

constexpr const char* url = HttpError::urlDomain;
constexpr const char* network = HttpError::networkDomain;

struct ClassificationCase {
    const char* domain;
    long code;
    bool neverConnected;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter in its
// messages in place of a raw byte dump.
void PrintTo(const ClassificationCase& value, std::ostream* out)
{
    *out << value.domain << " " << value.code;
}

class NeverConnectedTest : public testing::TestWithParam<ClassificationCase> {};

TEST_P(NeverConnectedTest, ClassifiesTheDomainAndCode)
{
    const auto& [domain, code, expected] = GetParam();
    EXPECT_EQ(neverConnected(HttpError(domain, code)), expected) << domain << " " << code;
    // The overload for exception pointers has to agree with the one for references, so each row is
    // checked through both.
    EXPECT_EQ(neverConnected(std::make_exception_ptr(HttpError(domain, code))), expected);
}

// Rows sit on both sides of each boundary: in the network domain 100 and 129 are in, 99 and 130
// are out. Code 100 counts only there and is false in the URL domain, while 306 is true in both.
// The last rows reuse -1004 under a foreign domain to show that the number alone decides nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, NeverConnectedTest,
    testing::Values(
        // Proxy failures of the network domain, and the whole SOCKS range.
        ClassificationCase{network, 306, true}, ClassificationCase{network, 307, true},
        ClassificationCase{network, 308, true}, ClassificationCase{network, 309, false},
        ClassificationCase{network, 310, true}, ClassificationCase{network, 311, true},
        ClassificationCase{network, 100, true}, ClassificationCase{network, 129, true},
        ClassificationCase{network, 99, false}, ClassificationCase{network, 130, false},
        ClassificationCase{network, -100, false}, ClassificationCase{network, 302, false},
        // The URL domain: failures before a request can have reached the server.
        ClassificationCase{url, -1004, true}, ClassificationCase{url, -1003, true},
        ClassificationCase{url, -1006, true}, ClassificationCase{url, -1001, true},
        ClassificationCase{url, -1005, true}, ClassificationCase{url, -1200, true},
        ClassificationCase{url, -1201, true}, ClassificationCase{url, -1202, true},
        ClassificationCase{url, -1203, true}, ClassificationCase{url, -1204, true},
        ClassificationCase{url, -1205, true}, ClassificationCase{url, -2000, true},
        ClassificationCase{url, 306, true}, ClassificationCase{url, 307, true},
        ClassificationCase{url, 308, true}, ClassificationCase{url, 310, true},
        ClassificationCase{url, 311, true}, ClassificationCase{url, 309, false},
        ClassificationCase{url, 100, false}, ClassificationCase{url, -999, false},
        ClassificationCase{url, -1011, false}, ClassificationCase{url, -1206, false},
        ClassificationCase{url, -1, false},
        // Any other domain.
        ClassificationCase{"NSPOSIXErrorDomain", 61, false},
        ClassificationCase{"NSPOSIXErrorDomain", -1004, false}));

TEST(NeverConnected, IsFalseForErrorsOutsideTheUrlLoadingLayer)
{
    EXPECT_FALSE(neverConnected(SettingsError("x")));
    EXPECT_FALSE(neverConnected(CancellationError()));
    // A null pointer holds nothing to rethrow, so it has to be answered with false before any
    // attempt to look inside.
    EXPECT_FALSE(neverConnected(std::exception_ptr()));
}

struct MappingCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    CurlFailure failure;
    const char* domain;
    long code;
};

void PrintTo(const MappingCase& value, std::ostream* out)
{
    *out << value.name;
}

class CurlErrorMappingTest : public testing::TestWithParam<MappingCase> {};

TEST_P(CurlErrorMappingTest, GivesTheDomainAndCode)
{
    const HttpError error = httpErrorFor(GetParam().failure);
    EXPECT_EQ(error.domain(), GetParam().domain);
    EXPECT_EQ(error.code(), GetParam().code);
}

// Builds a failure from only the fields a row cares about. The defaults describe a direct
// connection: no proxy scheme, no CONNECT answer, no SOCKS error, no certificate verdict, and
// nothing sent yet.
CurlFailure failure(int code, std::string proxyScheme = {}, long connectCode = 0,
                    long proxyError = 0, long verifyResult = 0, bool sent = false)
{
    CurlFailure result;
    result.code = code;
    result.proxyScheme = std::move(proxyScheme);
    result.connectCode = connectCode;
    result.proxyError = proxyError;
    result.verifyResult = verifyResult;
    result.sent = sent;
    return result;
}

// The same curl code lands in different places depending on the other fields. CURLE_RECV_ERROR is
// 311 after a CONNECT answer of 502, 307 after 407, but the URL domain's -1005 once the tunnel
// opened with 200 and the request was sent. CURLE_COULDNT_CONNECT blames the origin without a
// proxy, and gives 306 or 310 for an http or https one. A timeout stays -1001 even with a proxy. A
// failed peer verification without a specific verdict falls to -1202, and a curl code with no
// mapping of its own to -1.
INSTANTIATE_TEST_SUITE_P(
    Table, CurlErrorMappingTest,
    testing::Values(
        MappingCase{"RefusedOrigin", failure(CURLE_COULDNT_CONNECT), url, -1004},
        MappingCase{"RefusedHttpProxy", failure(CURLE_COULDNT_CONNECT, "http"), network, 306},
        MappingCase{"RefusedHttpsProxy", failure(CURLE_COULDNT_CONNECT, "https"), network, 310},
        MappingCase{"UnknownProxyHost", failure(CURLE_COULDNT_RESOLVE_PROXY, "http"), network, 306},
        MappingCase{"UnknownHost", failure(CURLE_COULDNT_RESOLVE_HOST), url, -1003},
        MappingCase{"TimedOut", failure(CURLE_OPERATION_TIMEDOUT, "http"), url, -1001},
        MappingCase{"TunnelRefused", failure(CURLE_RECV_ERROR, "http", 502), network, 311},
        MappingCase{"TunnelNeedsCredentials", failure(CURLE_RECV_ERROR, "http", 407), network, 307},
        MappingCase{"LostThroughTunnel", failure(CURLE_RECV_ERROR, "http", 200, 0, 0, true), url,
                    -1005},
        MappingCase{"Lost", failure(CURLE_RECV_ERROR), url, -1005},
        MappingCase{"CutShort", failure(CURLE_PARTIAL_FILE), url, -1005},
        MappingCase{"EmptyReply", failure(CURLE_GOT_NOTHING), url, -1005},
        MappingCase{"Socks5Refused",
                    failure(CURLE_PROXY, "socks5", 0, CURLPX_REPLY_CONNECTION_REFUSED), network,
                    120},
        MappingCase{"Socks4Failed", failure(CURLE_PROXY, "socks4", 0, CURLPX_REQUEST_FAILED),
                    network, 110},
        MappingCase{"Socks5NoMethod", failure(CURLE_PROXY, "socks5h", 0, CURLPX_NO_AUTH), network,
                    124},
        MappingCase{"Expired",
                    failure(CURLE_PEER_FAILED_VERIFICATION, {}, 0, 0, X509_V_ERR_CERT_HAS_EXPIRED),
                    url, -1201},
        MappingCase{
            "NotYetValid",
            failure(CURLE_PEER_FAILED_VERIFICATION, {}, 0, 0, X509_V_ERR_CERT_NOT_YET_VALID), url,
            -1204},
        MappingCase{"UnknownRoot",
                    failure(CURLE_PEER_FAILED_VERIFICATION, {}, 0, 0,
                            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
                    url, -1203},
        MappingCase{"WrongName", failure(CURLE_PEER_FAILED_VERIFICATION), url, -1202},
        MappingCase{"Handshake", failure(CURLE_SSL_CONNECT_ERROR), url, -1200},
        MappingCase{"ClientCertificate", failure(CURLE_SSL_CERTPROBLEM), url, -1205},
        MappingCase{"Redirects", failure(CURLE_TOO_MANY_REDIRECTS), url, -1007},
        MappingCase{"Malformed", failure(CURLE_URL_MALFORMAT), url, -1000},
        MappingCase{"Scheme", failure(CURLE_UNSUPPORTED_PROTOCOL), url, -1002},
        MappingCase{"Other", failure(CURLE_OUT_OF_MEMORY), url, -1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(HttpErrorDescription, IsChineseAndReachesTheCommonDescriber)
{
    // The third argument is curl's own text. It must show up in what(), which is for logs, and
    // stay out of the description for users.
    const HttpError lost(url, UrlErrorCode::networkConnectionLost, "curl said so");
    EXPECT_EQ(describeError(lost), "网络连接已中断。");
    EXPECT_EQ(describeError(HttpError(network, 306)), "无法连接到代理服务器。");
    // A SOCKS code is quoted in the message, unlike 306 above, which has a sentence of its own.
    EXPECT_EQ(describeError(HttpError(network, 115)), "SOCKS 代理服务器出错（代码 115）。");
    // An unknown domain falls back to a general sentence that names both the domain and the code.
    EXPECT_EQ(describeError(HttpError("OtherDomain", 7)),
              "网络操作无法完成。（“OtherDomain”错误7。）");
    EXPECT_EQ(describeError(CancellationError()), "操作已取消。");
    EXPECT_STREQ(lost.what(), "NSURLErrorDomain -1005: curl said so");
}

} // namespace
} // namespace halcyon
