/*
 * Checks when a request that failed through a proxy is repeated directly, and how responses,
 * redirects, size limits and certificate errors reach the caller. The fixture offers an HTTPS
 * server with /feed, a working CONNECT proxy and a dead port; a test chooses the route by the
 * ProxyLookup it gives the client. The outcome is then compared with the counters of client,
 * server and proxy, which show whether a request was repeated and which way it went.
 */
#include "core/http/DirectFallbackClient.h"

#include "core/common/CancellationError.h"
#include "support/TestHttpsServer.h"
#include "support/TestProxy.h"
#include "unit/core/http/HttpTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

// The template feed's configuration, trusting the test servers.
HttpSessionConfiguration feed()
{
    return test::trustingTestServers(HttpSessionConfiguration::templateFeed());
}
using test::errorOf;
using test::httpCodeOf;
using test::networkCode;
using test::urlCode;

// Answers with the same proxy for every URL. The address is captured by value because the lookup
// outlives the argument.
ProxyLookup through(const std::string& proxyUrl)
{
    return [proxyUrl](const std::string&) -> std::optional<std::string> { return proxyUrl; };
}

HttpRequest get(const std::string& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

// GoogleTest builds a new fixture for each test, so counters and queued faults do not carry over.
class DirectFallbackClientTest : public testing::Test {
protected:
    DirectFallbackClientTest() { server.serveFile("/feed", "feed body"); }

    test::TestHttpsServer server;
    test::TestConnectProxy proxy;
    test::DeadPort deadPort;
};

TEST_F(DirectFallbackClientTest, ReturnsEveryStatusThroughTheProxyAsAResponse)
{
    server.handle("POST", "/echo", [](const test::TestHttpRequest& request) {
        return test::TestHttpResponse{
            201, {{"X-Seen", request.header("X-Token").value_or("")}}, "got " + request.body};
    });
    // Faults are used up in order, one per request: 404, then 500, and the third request gets the
    // file.
    server.pushFaults("/feed", {{.status = 404}, {.status = 500}});
    DirectFallbackClient client(feed(), through(proxy.url()));

    EXPECT_EQ(client.data(get(server.url("/feed"))).status, 404);
    EXPECT_EQ(client.data(get(server.url("/feed"))).status, 500);
    const HttpResponse ok = client.data(get(server.url("/feed")));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "feed body");

    HttpRequest post = get(server.url("/echo"));
    post.method = "POST";
    post.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
    post.body = "{\"k\":1}";
    const HttpResponse echoed = client.data(post);
    EXPECT_EQ(echoed.status, 201);
    EXPECT_EQ(echoed.body, "got {\"k\":1}");
    // Header names are matched without regard to case: the server sent X-Seen.
    EXPECT_EQ(echoed.header("x-seen"), "abc");

    EXPECT_EQ(server.requestCount("/feed"), 3);
    // Three requests for /feed and one for /echo, each through a tunnel of its own.
    EXPECT_EQ(proxy.connectCount(), 4);
    EXPECT_EQ(client.fallbacks(), 0);
}

TEST_F(DirectFallbackClientTest, RepeatsARequestThatNeverReachedADeadProxyOnceDirectly)
{
    DirectFallbackClient client(feed(), through(deadPort.url()));

    const HttpResponse response = client.data(get(server.url("/feed")));

    EXPECT_EQ(response.body, "feed body");
    EXPECT_EQ(client.fallbacks(), 1);
    // Only the direct attempt reached the server; the one through the dead port never arrived.
    EXPECT_EQ(server.requestCount("/feed"), 1);
}

TEST_F(DirectFallbackClientTest, RepeatsDirectlyWhenTheProxyRefusesToOpenATunnel)
{
    // The CONNECT went out, the request itself never did.
    proxy.setConnectStatus(502);
    DirectFallbackClient client(feed(), through(proxy.url()));

    EXPECT_EQ(client.data(get(server.url("/feed"))).status, 200);
    EXPECT_EQ(proxy.connectCount(), 1);
    // An error status from the proxy is not passed off as the server's response; it leads to the
    // direct attempt.
    EXPECT_EQ(client.fallbacks(), 1);
}

TEST_F(DirectFallbackClientTest, PassesTheFailureOnWhenNoProxyApplies)
{
    // No proxy at all: the origin itself refuses.
    DirectFallbackClient direct(feed(), noProxy());
    // The dead port is the origin here. With no proxy involved there is no other route to try.
    EXPECT_EQ(httpCodeOf(errorOf([&] { direct.data(get(deadPort.url() + "/feed")); })),
              urlCode(UrlErrorCode::cannotConnectToHost));
    EXPECT_EQ(direct.fallbacks(), 0);

    // A proxy is configured but the test says it does not apply to this URL.
    DirectFallbackClient client(feed(), through(deadPort.url()),
                                [](const std::string&) { return false; });
    // The request still goes to the proxy, as the error code shows. The third constructor argument
    // only decides whether a failure there may be followed by a direct attempt.
    EXPECT_EQ(httpCodeOf(errorOf([&] { client.data(get(server.url("/feed"))); })),
              networkCode(NetworkErrorCode::httpProxyConnectionFailure));
    EXPECT_EQ(client.fallbacks(), 0);
    EXPECT_EQ(server.requestCount("/feed"), 0);
}

TEST_F(DirectFallbackClientTest, NeverRepeatsARequestThatWentOutThroughTheProxy)
{
    // Both failures are of the never-connected kind, but the request had reached the server.
    server.pushFaults("/feed", {{.dropConnection = true}, {.stallBeforeResponse = true}});
    auto configuration = feed();
    // Keeps the wait for the stalled second request short.
    configuration.requestTimeout = 1s;
    DirectFallbackClient client(configuration, through(proxy.url()));

    EXPECT_EQ(httpCodeOf(errorOf([&] { client.data(get(server.url("/feed"))); })),
              urlCode(UrlErrorCode::networkConnectionLost));
    EXPECT_EQ(httpCodeOf(errorOf([&] { client.data(get(server.url("/feed"))); })),
              urlCode(UrlErrorCode::timedOut));
    // One arrival per call: a repeat could make the server handle the same request twice.
    EXPECT_EQ(server.requestCount("/feed"), 2);
    EXPECT_EQ(client.fallbacks(), 0);
}

TEST_F(DirectFallbackClientTest, GivesTheDirectAttemptsErrorWhenBothRoutesFail)
{
    DirectFallbackClient client(feed(), through(deadPort.url()));
    // A second dead port keeps proxy and origin apart. The expected code is the origin's
    // cannotConnectToHost, not the proxy's httpProxyConnectionFailure.
    test::DeadPort deadOrigin;

    EXPECT_EQ(httpCodeOf(errorOf([&] { client.data(get(deadOrigin.url() + "/feed")); })),
              urlCode(UrlErrorCode::cannotConnectToHost));
    // Counts direct attempts made, whether or not they succeed.
    EXPECT_EQ(client.fallbacks(), 1);
}

TEST_F(DirectFallbackClientTest, ACancelledCallerGetsTheCancellationAndNoFallback)
{
    server.setFault("/feed", {.stallAfter = 3});
    DirectFallbackClient client(feed(), through(proxy.url()));
    std::stop_source stop;
    // Waits until the server has seen the request, so that the stop strikes a running transfer and
    // not one that has yet to start.
    std::thread canceller([&] {
        while (server.requestCount("/feed") == 0)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });

    const auto error = errorOf([&] { client.data(get(server.url("/feed")), stop.get_token()); });
    canceller.join();

    EXPECT_TRUE(test::isA<CancellationError>(error));
    EXPECT_EQ(client.fallbacks(), 0);

    // Cancelled before it starts: nothing is sent on either route.
    DirectFallbackClient dead(feed(), through(deadPort.url()));
    // A stop request cannot be taken back, so this token is already stopped. Without the early
    // check, the dead proxy would lead to a fallback.
    EXPECT_TRUE(test::isA<CancellationError>(
        errorOf([&] { dead.data(get(server.url("/feed")), stop.get_token()); })));
    EXPECT_EQ(dead.fallbacks(), 0);
}

TEST_F(DirectFallbackClientTest, RefusesRedirectsWhenTheSessionSaysSo)
{
    server.handle("GET", "/moved", [&](const test::TestHttpRequest&) {
        return test::TestHttpResponse{302, {{"Location", server.url("/feed")}}, "moved"};
    });

    DirectFallbackClient refusing(
        test::trustingTestServers(HttpSessionConfiguration::nodeService()), noProxy());
    // The 302 itself is the response, with its Location left for the caller to judge.
    const HttpResponse redirect = refusing.data(get(server.url("/moved")));
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("Location"), server.url("/feed"));

    DirectFallbackClient following(feed(), noProxy());
    const HttpResponse followed = following.data(get(server.url("/moved")));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "feed body");
    // The response names the address that finally answered, not the one asked for.
    EXPECT_EQ(followed.url, server.url("/feed"));
}

TEST_F(DirectFallbackClientTest, FollowsRedirectsFromHttpsToHttpsOnly)
{
    // The target port is dead on purpose: an attempted connection would give cannotConnectToHost
    // instead of unsupportedURL.
    server.handle("GET", "/to-http", [&](const test::TestHttpRequest&) {
        return test::TestHttpResponse{302, {{"Location", deadPort.url() + "/feed"}}, ""};
    });
    DirectFallbackClient client(feed(), noProxy());
    // Refused before any connection: the plain address is not even tried.
    EXPECT_EQ(httpCodeOf(errorOf([&] { client.data(get(server.url("/to-http"))); })),
              urlCode(UrlErrorCode::unsupportedURL));
    EXPECT_EQ(client.fallbacks(), 0);
}

TEST_F(DirectFallbackClientTest, ABodyPastTheLimitIsNoAnswer)
{
    // Taken from the configuration, so the two files stay exactly at the limit and one byte past
    // it if the value changes.
    const std::size_t limit = HttpSessionConfiguration::templateFeed().maximumBodyBytes;
    server.serveFile("/at-limit", std::string(limit, 'a'));
    server.serveFile("/past-limit", std::string(limit + 1, 'a'));
    DirectFallbackClient client(feed(), noProxy());

    EXPECT_EQ(client.data(get(server.url("/at-limit"))).body.size(), limit);
    const HttpResponse tooLarge = client.data(get(server.url("/past-limit")));
    // Status 0 with an empty body stands for no answer; the call does not throw, and no part of
    // the body is handed out.
    EXPECT_EQ(tooLarge.status, 0);
    EXPECT_TRUE(tooLarge.body.empty());

    // A request can set a tighter limit than its session. The body "feed body" has 9 bytes, so 4
    // refuses it and 9 just admits it.
    HttpRequest small = get(server.url("/feed"));
    small.maximumBodyBytes = 4;
    EXPECT_EQ(client.data(small).status, 0);
    small.maximumBodyBytes = 9;
    EXPECT_EQ(client.data(small).body, "feed body");
    EXPECT_EQ(client.fallbacks(), 0);
}

TEST_F(DirectFallbackClientTest, CountsFallbacksOfConcurrentCallsExactly)
{
    DirectFallbackClient client(feed(), through(deadPort.url()));
    std::vector<std::jthread> callers;
    std::atomic<int> succeeded = 0;
    callers.reserve(8);
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            if (client.data(get(server.url("/feed"))).body == "feed body")
                ++succeeded;
        });
    // Destroying a jthread joins it, so all calls have ended before the counters are read.
    callers.clear();

    EXPECT_EQ(succeeded, 8);
    // Each call falls back once; an increment lost between threads would give less than 8.
    EXPECT_EQ(client.fallbacks(), 8);
}

struct CertificateCase {
    test::CertificateProblem problem;
    long code;
};

// GoogleTest finds this by argument-dependent lookup and prints the code instead of the raw bytes
// of the parameter.
void PrintTo(const CertificateCase& value, std::ostream* out)
{
    *out << "code " << value.code;
}

class CertificateProblemTest : public testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateProblemTest, IsReportedWithItsOwnCode)
{
    // Uses its own server, because the bad certificate has to be chosen when the server is built.
    test::TestHttpsServer server(GetParam().problem);
    server.serveFile("/feed", "x");
    DirectFallbackClient client(feed(), noProxy());

    const auto error = errorOf([&] { client.data(get(server.url("/feed"))); });

    EXPECT_EQ(httpCodeOf(error), urlCode(GetParam().code));
    // A failed handshake counts as never connected: the TCP connection was made, but the request
    // was not sent, so the server counts none.
    EXPECT_TRUE(neverConnected(error));
    EXPECT_EQ(server.requestCount("/feed"), 0);
}

// Each certificate problem is paired with a different code, so a mapping that lumps them together
// fails.
INSTANTIATE_TEST_SUITE_P(
    Tls, CertificateProblemTest,
    testing::Values(CertificateCase{test::CertificateProblem::expired,
                                    UrlErrorCode::serverCertificateHasBadDate},
                    CertificateCase{test::CertificateProblem::notYetValid,
                                    UrlErrorCode::serverCertificateNotYetValid},
                    CertificateCase{test::CertificateProblem::unknownIssuer,
                                    UrlErrorCode::serverCertificateHasUnknownRoot},
                    CertificateCase{test::CertificateProblem::wrongHost,
                                    UrlErrorCode::serverCertificateUntrusted}));

} // namespace
} // namespace halcyon
