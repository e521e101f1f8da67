/*
 * These tests run the session that fetches a node for a guest's key against a local HTTPS server.
 * A fetch posts the key with a bearer token and ends in a future that holds either a checked node
 * or a typed failure. The helpers turn the event loop until that future is finished, then reduce a
 * failure to a pair of type and text that can be compared. The cases cover replies, redirects,
 * overlapping fetches, requests refused before sending and a session that has gone. The last part
 * covers a token that is read through a loader while the session runs.
 */
#include "desktop/bridge/ServiceSession.h"

#include "core/common/Errors.h"
#include "core/http/HttpError.h"
#include "desktop/bridge/APIError.h"
#include "desktop/bridge/FutureFailure.h"
#include "support/TestHttpsServer.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

QString guestKey()
{
    return QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
}

std::string nodeKey()
{
    return "ba8QG2xFvbA9Khw2pmjDiELhr6z1WBBbRu/mNUJ8ExQ=";
}

const char* const notReady = "节点服务尚未就绪，请稍后再试。";

// The DNS list is a parameter so that a case can break this one field and leave the rest of the
// node valid.
std::string nodeJson(const std::string& dns = "1.1.1.1, 8.8.8.8")
{
    return R"({"name":"东京 1","region":"JP","endpoint":"198.51.100.7:443","public_key":")" +
           nodeKey() + R"(","address":"10.66.0.2/32","dns":")" + dns + "\"}";
}

// Holds the outcome of a fetch: either the node is set and the error null, or the other way round.
struct Fetched {
    std::optional<NodeConfiguration> node;
    std::exception_ptr error;
};

Fetched await(QFuture<NodeConfiguration> future)
{
    // The request makes progress through this thread's event loop, so blocking on the future at
    // once would hang. The wait therefore turns the loop until the future is finished or 30
    // seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!future.isFinished() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(future.isFinished());
    try {
        // Raises the exception stored in the future, if there is one. unwrapFailure is applied to
        // it so that failureOf can match the type that was first raised.
        future.waitForFinished();
        return {future.result(), nullptr};
    } catch (...) {
        return {std::nullopt, unwrapFailure(std::current_exception())};
    }
}

// What a failed fetch raised: its type and its description.
std::pair<std::string, std::string> failureOf(const Fetched& fetched)
{
    // Rethrowing is the way to get at the type behind an exception_ptr. An API failure also
    // carries its status and code, for example "APIError 403 suspended". Without an error nothing
    // is thrown and the result is "none".
    try {
        if (fetched.error)
            std::rethrow_exception(fetched.error);
    } catch (const SettingsError& e) {
        return {"SettingsError", e.message()};
    } catch (const ServiceError& e) {
        return {"ServiceError", e.message()};
    } catch (const APIError& e) {
        return {"APIError " + std::to_string(e.status()) + " " + e.code(), e.description()};
    } catch (const HttpError& e) {
        return {"HttpError", e.description()};
    } catch (const std::exception& e) {
        return {"other", e.what()};
    }
    return {"none", ""};
}

class ServiceSessionTest : public testing::Test {
protected:
    // Tests of this fixture start with a token in place; those about a missing or bad one replace
    // it.
    ServiceSessionTest() { session.setToken("test-token"); }

    void answer(int status, std::string body, test::TestHeaders headers = {})
    {
        // The handler runs after this function has returned, so it owns its copies of the body and
        // headers.
        server.handle("POST", "/v1/network",
                      [status, body = std::move(body),
                       headers = std::move(headers)](const test::TestHttpRequest&) {
                          return test::TestHttpResponse{status, headers, body};
                      });
    }

    test::TestHttpsServer server;
    // Must stay below the server: its initialiser asks the server for its address, and it is
    // destroyed first, while the server still runs.
    ServiceSession session{{server.baseUrl(), test::sharedTestAuthorityFile()}, noProxy()};
};

TEST_F(ServiceSessionTest, PostsTheKeyWithTheBearerTokenAndReturnsTheValidatedNode)
{
    answer(200, R"({"ok":true,"node":)" + nodeJson() + "}");
    const Fetched fetched = await(session.fetchNodeConfiguration(guestKey()));
    ASSERT_TRUE(fetched.node) << failureOf(fetched).second;
    // The expected node is built by the same parser from the same text, so any normalising it does
    // applies to both sides.
    EXPECT_EQ(*fetched.node, NodeConfiguration::fromJsonText(nodeJson()));
    EXPECT_FALSE(session.busy());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/network");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-token");
    // The whole body is compared as text, so an extra field or a space would fail the test.
    EXPECT_EQ(requests[0].body, R"({"wg_public_key":")" + guestKey().toStdString() + "\"}");
}

struct StatusCase {
    const char* name;
    int status;
    std::string body;
    std::string errorType;
    std::string message;
};

class ServiceSessionStatus : public ServiceSessionTest,
                             public testing::WithParamInterface<StatusCase> {};

TEST_P(ServiceSessionStatus, TurnsTheReplyIntoTheRightFailure)
{
    // The handler must be in place before the fetch starts, as the request may reach the server at
    // once.
    answer(GetParam().status, GetParam().body);
    const Fetched fetched = await(session.fetchNodeConfiguration(guestKey()));
    EXPECT_FALSE(fetched.node);
    EXPECT_EQ(failureOf(fetched), std::make_pair(GetParam().errorType, GetParam().message));
    EXPECT_FALSE(session.busy());
}

std::vector<StatusCase> statusCases()
{
    // With status 200 a bad reply gives the fixed format message, even if it brings a message of
    // its own. With an error status the reply's code and message are used if it says "ok": false.
    // A missing code becomes "http_error", as in the 502 case, and a reply without "ok" is ignored
    // altogether, so its "suspended" does not appear.
    return {
        {"FiveDnsServers", 200,
         R"({"ok":true,"node":)" + nodeJson("1.1.1.1,1.0.0.1,8.8.8.8,8.8.4.4,9.9.9.9") + "}",
         "SettingsError", "节点 DNS 必须为有效 IP 地址。"},
        {"OkFalseWithItsOwnMessage", 200, R"({"ok":false,"code":"x","message":"额度已用完。"})",
         "ServiceError", "节点配置格式错误。"},
        {"OkWithoutNode", 200, R"({"ok":true})", "ServiceError", "节点配置格式错误。"},
        {"NotJson", 200, "node: tokyo", "ServiceError", "节点配置格式错误。"},
        {"EmptyBody", 204, "", "ServiceError", "节点配置格式错误。"},
        {"ForbiddenWithReply", 403, R"({"ok":false,"code":"suspended","message":"账号已停用。"})",
         "APIError 403 suspended", "账号已停用。"},
        {"ForbiddenWithoutOk", 403, R"({"code":"suspended","message":"账号已停用。"})",
         "APIError 403 http_error", "获取节点配置失败。"},
        {"ServerErrorPage", 500, "<html><body>Internal Server Error</body></html>",
         "APIError 500 http_error", "获取节点配置失败。"},
        {"BadGatewayWithoutCode", 502, R"({"ok":false,"message":"上游服务不可用。"})",
         "APIError 502 http_error", "上游服务不可用。"},
    };
}

INSTANTIATE_TEST_SUITE_P(Replies, ServiceSessionStatus, testing::ValuesIn(statusCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ServiceSessionTest, NeverFollowsARedirect)
{
    answer(302, "", {{"Location", server.url("/v1/elsewhere")}});
    // The target exists and would answer with 200, so a session that followed the redirect would
    // show up in the request count.
    server.handle("POST", "/v1/elsewhere", [](const test::TestHttpRequest&) {
        return test::TestHttpResponse{200, {}, "{}"};
    });
    const Fetched fetched = await(session.fetchNodeConfiguration(guestKey()));
    EXPECT_EQ(failureOf(fetched), std::make_pair(std::string("APIError 302 http_error"),
                                                 std::string("获取节点配置失败。")));
    EXPECT_EQ(server.requestCount("/v1/elsewhere"), 0);
}

TEST_F(ServiceSessionTest, RefusesASecondFetchWhileTheFirstWaitsAndTheFirstStillCompletes)
{
    // Holds the server's answer back until the test lets it go, which keeps the first fetch open
    // for as long as needed.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.handle("POST", "/v1/network", [&, released](const test::TestHttpRequest&) {
        released.wait();
        return test::TestHttpResponse{200, {}, R"({"ok":true,"node":)" + nodeJson() + "}"};
    });
    QSignalSpy busyChanges(&session, &ServiceSession::busyChanged);

    auto first = session.fetchNodeConfiguration(guestKey());
    EXPECT_TRUE(session.busy());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until the first request has reached the server, so the second fetch meets one that is
    // really under way.
    while (server.requestCount("/v1/network") == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    auto second = session.fetchNodeConfiguration(guestKey());
    // Checked before the event loop turns again: the refusal is given within the call itself.
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(failureOf(await(second)),
              std::make_pair(std::string("ServiceError"), std::string(notReady)));
    EXPECT_TRUE(session.busy());

    // Must come before the wait for the first fetch, which could not finish while the handler is
    // held.
    release.set_value();
    EXPECT_TRUE(await(first).node);
    EXPECT_FALSE(session.busy());
    // One change to busy and one back. The refused fetch adds none, and it must not clear the
    // state of the one still running.
    EXPECT_EQ(busyChanges.count(), 2);
    EXPECT_EQ(server.requestCount("/v1/network"), 1);
}

TEST_F(ServiceSessionTest, RefusesBeforeSendingAnythingWithoutATokenOrWithABadKey)
{
    answer(200, R"({"ok":true,"node":)" + nodeJson() + "}");
    // Checks that the future is already finished before await() turns the event loop, so the
    // refusal cannot depend on a reply.
    const auto refusal = [&](const QString& key) {
        auto future = session.fetchNodeConfiguration(key);
        EXPECT_TRUE(future.isFinished());
        return failureOf(await(future));
    };
    const auto serviceError = [](const char* message) {
        return std::make_pair(std::string("ServiceError"), std::string(message));
    };

    // Dropping the last of the key's 44 characters, or adding a space, makes it invalid.
    EXPECT_EQ(refusal(guestKey().left(43)), serviceError("客户机 WireGuard 公钥无效。"));
    EXPECT_EQ(refusal(guestKey() + QStringLiteral(" ")),
              serviceError("客户机 WireGuard 公钥无效。"));
    session.setToken(std::nullopt);
    EXPECT_EQ(refusal(guestKey()), serviceError(notReady));
    // Without a token even a bad key gives the "not ready" message, so the token is checked before
    // the key.
    EXPECT_EQ(refusal(guestKey().left(43)), serviceError(notReady));
    // A line break in the token would start a header of its own in the request, so such a token
    // counts as none.
    session.setToken("token\r\nX-Injected: 1");
    EXPECT_EQ(refusal(guestKey()), serviceError(notReady));
    EXPECT_EQ(server.requestCount("/v1/network"), 0);
    EXPECT_FALSE(session.busy());
}

TEST(ServiceSession, PassesTransportFailuresOnUnchanged)
{
    // Nothing listens on the port of a server that has gone.
    std::string baseUrl;
    {
        test::TestHttpsServer gone;
        baseUrl = gone.baseUrl();
    }
    ServiceSession session({baseUrl, test::sharedTestAuthorityFile()}, noProxy());
    session.setToken("test-token");
    const Fetched fetched = await(session.fetchNodeConfiguration(guestKey()));
    // Just the type is compared, since the text depends on how the connection failed.
    EXPECT_EQ(failureOf(fetched).first, "HttpError");
    EXPECT_FALSE(session.busy());
}

TEST(ServiceSession, ItsNodeProviderSaysNotReadyOnceTheSessionIsGone)
{
    NodeProvider provider;
    {
        ServiceSession session({"https://127.0.0.1:9", {}}, noProxy());
        // The provider outlives the session it came from, as a bridge may keep it. Calling it
        // later must give a failed future and not touch the destroyed session.
        provider = session.nodeProvider();
    }
    EXPECT_EQ(failureOf(await(provider(guestKey()))),
              std::make_pair(std::string("ServiceError"), std::string(notReady)));
}

// A token store that the test fills or breaks while the session runs.
class TestTokenSource {
public:
    ServiceSession::TokenLoader loader()
    {
        // The lambda refers to this object, so the source must outlive the session that holds the
        // loader; the tests declare it first for that reason. The lock allows the loader to run on
        // another thread than the test.
        return [this]() -> std::optional<std::string> {
            const std::lock_guard lock(mutex_);
            // Counted before the failure is raised, so reads that fail are included.
            ++loads_;
            if (failure_)
                throw std::runtime_error(*failure_);
            return token_;
        };
    }
    void store(std::string token)
    {
        const std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    void failWith(std::string failure)
    {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    int loads()
    {
        const std::lock_guard lock(mutex_);
        return loads_;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> token_;
    std::optional<std::string> failure_;
    int loads_ = 0;
};

void waitForLoads(TestTokenSource& source, int loads)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (source.loads() < loads && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GE(source.loads(), loads);
    // The count goes up inside the loader, before its result has got back to the session. These
    // extra rounds let the result arrive.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

TEST(ServiceSessionToken, IsReadAgainWhenARequestFindsNoneSoATokenStoredLaterIsUsed)
{
    test::TestHttpsServer server;
    server.handle("POST", "/v1/network", [](const test::TestHttpRequest&) {
        return test::TestHttpResponse{200, {}, R"({"ok":true,"node":)" + nodeJson() + "}"};
    });
    TestTokenSource source;
    ServiceSession session({server.baseUrl(), test::sharedTestAuthorityFile()}, noProxy(),
                           source.loader());
    // Creating the session starts the first read by itself, without a request.
    waitForLoads(source, 1);
    EXPECT_FALSE(session.hasToken());

    EXPECT_EQ(failureOf(await(session.fetchNodeConfiguration(guestKey()))),
              std::make_pair(std::string("ServiceError"), std::string(notReady)));
    // The request found no token and read once more, which makes two reads, and failed without
    // sending anything.
    EXPECT_EQ(source.loads(), 2);
    EXPECT_FALSE(session.busy());
    EXPECT_TRUE(server.requests().empty());

    source.store("unlocked-later");
    const Fetched fetched = await(session.fetchNodeConfiguration(guestKey()));
    ASSERT_TRUE(fetched.node) << failureOf(fetched).second;
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer unlocked-later");

    // Once there is a token it is not read again for every request.
    ASSERT_TRUE(await(session.fetchNodeConfiguration(guestKey())).node);
    // The third read was the one that found the stored token. The request after it used the token
    // already held, so the count stays at 3.
    EXPECT_EQ(source.loads(), 3);
}

TEST(ServiceSessionToken, AFailureToReadItIsLoggedOnceAndTheRequestIsNotReady)
{
    test::TestHttpsServer server;
    TestTokenSource source;
    source.failWith("keyring is locked");
    ServiceSession session({server.baseUrl(), test::sharedTestAuthorityFile()}, noProxy(),
                           source.loader());
    QSignalSpy logged(&session, &ServiceSession::logMessage);
    waitForLoads(source, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(failureOf(await(session.fetchNodeConfiguration(guestKey()))).second, notReady);
    // One read at the start and one for each of the three requests. All four fail, but they lead
    // to a single log message, so a locked keyring does not fill the log.
    EXPECT_EQ(source.loads(), 4);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0][0].toString().startsWith(QStringLiteral("无法读取节点服务令牌：")))
        << logged[0][0].toString().toStdString();
    EXPECT_FALSE(session.busy());
}

} // namespace
} // namespace halcyon
