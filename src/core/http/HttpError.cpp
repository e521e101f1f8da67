/*
 * Gives an HttpError its two texts and decides which failures count as never having connected. The
 * log text is joined once at construction, while the user-facing text is looked up by domain and
 * code each time it is asked for. The never-connected test also goes by domain and code alone: an
 * exception_ptr is unwrapped to a std::exception, that is narrowed to HttpError, and its pair is
 * matched against fixed lists. The tables and those lists are separate, so a code with a text of
 * its own may still answer false.
 */
#include "core/http/HttpError.h"

#include <map>

namespace halcyon {
namespace {

const std::map<long, const char*>& urlTexts()
{
    static const std::map<long, const char*> texts = {
        {UrlErrorCode::unknown, "发生未知错误。"},
        {UrlErrorCode::cancelled, "已取消。"},
        {UrlErrorCode::badURL, "网址无效。"},
        {UrlErrorCode::timedOut, "请求超时。"},
        {UrlErrorCode::unsupportedURL, "不支持的网址。"},
        {UrlErrorCode::cannotFindHost, "未能找到使用指定主机名的服务器。"},
        {UrlErrorCode::cannotConnectToHost, "未能连接到服务器。"},
        {UrlErrorCode::networkConnectionLost, "网络连接已中断。"},
        {UrlErrorCode::dnsLookupFailed, "DNS 查询失败。"},
        {UrlErrorCode::httpTooManyRedirects, "重定向次数过多。"},
        {UrlErrorCode::badServerResponse, "服务器响应错误。"},
        {UrlErrorCode::cannotDecodeContentData, "无法解码服务器返回的数据。"},
        {UrlErrorCode::cannotParseResponse, "无法解析服务器响应。"},
        {UrlErrorCode::secureConnectionFailed, "发生了 SSL 错误，无法建立与该服务器的安全连接。"},
        {UrlErrorCode::serverCertificateHasBadDate, "此服务器的证书已过期。"},
        {UrlErrorCode::serverCertificateUntrusted, "此服务器的证书无效。"},
        {UrlErrorCode::serverCertificateHasUnknownRoot, "此服务器的证书由未知的颁发机构签发。"},
        {UrlErrorCode::serverCertificateNotYetValid, "此服务器的证书尚未生效。"},
        {UrlErrorCode::clientCertificateRejected, "服务器未接受客户端证书。"},
        {UrlErrorCode::clientCertificateRequired, "服务器要求提供客户端证书。"},
        {UrlErrorCode::cannotLoadFromNetwork, "无法从网络载入。"},
    };
    return texts;
}

const std::map<long, const char*>& networkTexts()
{
    static const std::map<long, const char*> texts = {
        {NetworkErrorCode::httpProxyConnectionFailure, "无法连接到代理服务器。"},
        {NetworkErrorCode::httpBadProxyCredentials, "代理服务器不接受所提供的凭证。"},
        {NetworkErrorCode::pacFileError, "代理自动配置文件有误。"},
        {NetworkErrorCode::pacFileAuthentication, "代理自动配置文件需要认证。"},
        {NetworkErrorCode::httpsProxyConnectionFailure, "无法连接到 HTTPS 代理服务器。"},
        {NetworkErrorCode::httpsProxyUnexpectedConnectResponse,
         "代理服务器对 CONNECT 请求的响应异常。"},
    };
    return texts;
}

// A code counts only together with its domain: 110 is true in the network domain but false in the
// URL domain, and a domain that is neither is false for every code. 309 has a text above but is
// not in the proxy list, so it answers false.
bool neverConnectedCode(const std::string& domain, long code)
{
    using namespace NetworkErrorCode;
    const auto proxyCode = [](long c) {
        return c == httpProxyConnectionFailure || c == httpBadProxyCredentials ||
               c == pacFileError || c == httpsProxyConnectionFailure ||
               c == httpsProxyUnexpectedConnectResponse;
    };
    if (domain == HttpError::networkDomain)
        return proxyCode(code) || (code >= 100 && code <= 129);
    if (domain == HttpError::urlDomain) {
        switch (code) {
        case UrlErrorCode::cannotConnectToHost:
        case UrlErrorCode::cannotFindHost:
        case UrlErrorCode::dnsLookupFailed:
        // A time-out or a lost connection can also come after the request was written; the code
        // cannot tell, which is why ProxyRoute::fallsBackToDirect takes sent as well.
        case UrlErrorCode::timedOut:
        case UrlErrorCode::networkConnectionLost:
        case UrlErrorCode::secureConnectionFailed:
        case UrlErrorCode::serverCertificateUntrusted:
        case UrlErrorCode::serverCertificateHasBadDate:
        case UrlErrorCode::serverCertificateHasUnknownRoot:
        case UrlErrorCode::serverCertificateNotYetValid:
        case UrlErrorCode::clientCertificateRejected:
        case UrlErrorCode::cannotLoadFromNetwork:
            return true;
        default:
            return proxyCode(code);
        }
    }
    return false;
}

} // namespace

// The text is built from domain_, not from the parameter, which has been moved from by then; this
// relies on domain_ and code_ being declared before what_. Code -1001 with detail "x" gives
// "NSURLErrorDomain -1001: x", and without detail the colon is left out.
HttpError::HttpError(std::string domain, long code, const std::string& detail)
    : domain_(std::move(domain))
    , code_(code)
    , what_(domain_ + " " + std::to_string(code_) + (detail.empty() ? "" : ": " + detail))
{}

std::string HttpError::description() const
{
    // Every domain but the network one uses the URL table.
    const auto& texts = domain_ == networkDomain ? networkTexts() : urlTexts();
    if (auto found = texts.find(code_); found != texts.end())
        return found->second;
    if (domain_ == networkDomain && code_ >= 100 && code_ <= 129)
        return "SOCKS 代理服务器出错（代码 " + std::to_string(code_) + "）。";
    return "网络操作无法完成。（“" + domain_ + "”错误" + std::to_string(code_) + "。）";
}

bool neverConnected(const std::exception& error)
{
    const auto* http = dynamic_cast<const HttpError*>(&error);
    return http != nullptr && neverConnectedCode(http->domain(), http->code());
}

bool neverConnected(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return neverConnected(e);
    } catch (...) {
        return false; // not an HttpError, so nothing says it never connected
    }
}

} // namespace halcyon
