/*
 * Checks which proxy a route picks for a URL and when a failed request may be tried again without
 * one. The lookups are plain functions, so no network is touched. The fallback table starts from a
 * case that does fall back, and later rows alter the route, URL, error, sent flag or stop token to
 * show what prevents it.
 */
#include "core/http/ProxyRoute.h"

#include "core/http/HttpError.h"

#include <exception>
#include <gtest/gtest.h>
#include <stdexcept>
#include <stop_token>

namespace halcyon {
namespace {

constexpr const char* url = "https://dl.example.cn/templates/feed.json";

// Answers for one exact URL and for nothing else, so even an added query string means no proxy.
// The string is captured by value because the lookup outlives the argument.
ProxyLookup proxyFor(const std::string& proxied)
{
    return [proxied](const std::string& asked) -> std::optional<std::string> {
        if (asked == proxied)
            return "http://proxy.example.cn:3128";
        return std::nullopt;
    };
}

TEST(ProxyRouteTest, AnEmptyLookupOrNoProxyNamedMeansDirect)
{
    EXPECT_EQ(ProxyRoute({}).proxyFor(url), std::nullopt);
    EXPECT_EQ(ProxyRoute(noProxy()).proxyFor(url), std::nullopt);
    EXPECT_EQ(ProxyRoute(proxyFor(url)).proxyFor(url), "http://proxy.example.cn:3128");
    EXPECT_EQ(ProxyRoute(proxyFor(url)).proxyFor(std::string(url) + "?other"), std::nullopt);
}

TEST(ProxyRouteTest, FallsBackOnlyForAnUnsentRequestThatNeverConnectedThroughAProxy)
{
    const auto refused =
        std::make_exception_ptr(HttpError(HttpError::urlDomain, UrlErrorCode::cannotConnectToHost));
    const auto badAnswer =
        std::make_exception_ptr(HttpError(HttpError::urlDomain, UrlErrorCode::badServerResponse));
    const auto other = std::make_exception_ptr(std::runtime_error("disk full"));
    // Paired with noProxy() below, this shows that the usesProxy test, when given, outweighs what
    // the lookup says.
    const ProxyTest always = [](const std::string&) { return true; };
    std::stop_source stopped;
    stopped.request_stop();
    struct Case {
        const char* name;
        ProxyRoute route;
        std::string url;
        std::exception_ptr error;
        std::stop_token stop;
        bool sent;
        bool fallsBack;
    };
    // In the last row the lookup would name a proxy for the empty string, so the empty URL itself
    // must be what rules out the fallback.
    const Case cases[] = {
        {"refused through a proxy", ProxyRoute(proxyFor(url)), url, refused, {}, false, true},
        {"no lookup", ProxyRoute({}), url, refused, {}, false, false},
        {"no proxy for the url", ProxyRoute(proxyFor("x")), url, refused, {}, false, false},
        {"usesProxy decides", ProxyRoute(noProxy(), always), url, refused, {}, false, true},
        {"may have reached the server", ProxyRoute(proxyFor(url)), url, refused, {}, true, false},
        {"connected, then failed", ProxyRoute(proxyFor(url)), url, badAnswer, {}, false, false},
        {"not an HTTP error", ProxyRoute(proxyFor(url)), url, other, {}, false, false},
        {"no error", ProxyRoute(proxyFor(url)), url, nullptr, {}, false, false},
        {"stopped", ProxyRoute(proxyFor(url)), url, refused, stopped.get_token(), false, false},
        {"no url", ProxyRoute(proxyFor("")), "", refused, {}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.route.fallsBackToDirect(c.url, c.error, c.sent, c.stop), c.fallsBack) << c.name;
}

} // namespace
} // namespace halcyon
