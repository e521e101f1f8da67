/*
 * Asks the node service over HTTP which exit node belongs to a guest's key and hands the outcome
 * back through a future. fetchNodeConfiguration() sends at once with the token held, or has the
 * token read anew first. Both the read and the request run on the session's own thread pool, and
 * their continuations return to the main thread, where the token, the busy flag and the promise
 * are handled. busy_ is the gate: it is raised for each background step a fetch starts and lowered
 * before the promise is finished.
 */
#include "desktop/bridge/ServiceSession.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/Json.h"
#include "core/network/NodeConfigurationResponse.h"
#include "desktop/bridge/APIError.h"
#include "desktop/bridge/FutureFailure.h"
#include "desktop/bridge/NoRedirect.h"

#include <algorithm>

#include <QPointer>

namespace halcyon {
namespace {

using namespace std::chrono_literals;

constexpr const char* notReady = "节点服务尚未就绪，请稍后再试。";
constexpr const char* keyRejected = "客户机 WireGuard 公钥无效。";
constexpr const char* responseInvalid = "节点服务响应无效。";
constexpr const char* nodeMalformed = "节点配置格式错误。";

// The request's own 60-second limit applies besides the session's: the stricter one wins.
constexpr auto requestTimeLimit = 60s;

std::string joinUrl(std::string base, std::string_view path)
{
    // One "/" between origin and path, whether or not the setting ends in one.
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + std::string(path);
}

std::optional<NodeConfigurationResponse> readReply(const std::string& body)
{
    try {
        return NodeConfigurationResponse::fromJsonText(body);
    } catch (const std::exception&) {
        // A body that is not a reply (empty, HTML, other JSON) is no reply, not an error.
        return std::nullopt;
    }
}

NodeConfiguration nodeFrom(const HttpResponse& response)
{
    // Only three-digit statuses pass, so 0 or 1000 is an invalid response before the body is
    // looked at.
    if (response.status < 100 || response.status > 999)
        throw ServiceError(responseInvalid);
    const auto reply = readReply(response.body);
    // A 2xx status alone is not success: the body must also parse, say ok and carry a node, so a
    // 204 without a body fails as malformed.
    if (response.status >= 200 && response.status <= 299) {
        if (!reply || !reply->ok || !reply->node)
            throw ServiceError(nodeMalformed);
        reply->node->validate();
        return *reply->node;
    }
    // Redirects included: they are never followed.
    throw APIError(
        response.status, reply && reply->code ? *reply->code : std::string(APIError::fallbackCode),
        reply && reply->message ? *reply->message : std::string(APIError::fallbackMessage));
}

// A token that would break out of its header line is unusable, as if there were none.
bool usableToken(const std::optional<std::string>& token)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
    // as a control character. Tab, CR, LF and DEL make a token unusable; a space does not.
    return token && !token->empty() && std::none_of(token->begin(), token->end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
           });
}

void finishWith(QPromise<NodeConfiguration>& answer, std::exception_ptr error)
{
    answer.setException(std::move(error));
    answer.finish();
}

void finishWith(QPromise<NodeConfiguration>& answer, NodeConfiguration node)
{
    answer.addResult(std::move(node));
    answer.finish();
}

template <typename Error> QFuture<NodeConfiguration> failedAtOnce(const char* message)
{
    // The future is already finished when returned, so callers get a refusal the same way as an
    // answer and need no second error path.
    return QtFuture::makeExceptionalFuture<NodeConfiguration>(
        std::make_exception_ptr(Error(message)));
}

} // namespace

ServiceSession::ServiceSession(Endpoint endpoint, ProxyLookup systemProxy, TokenLoader loadToken,
                               QObject* parent)
    : QObject(parent)
    , serviceBaseUrl_(std::move(endpoint.baseUrl))
    , loadToken_(std::move(loadToken))
    , session_(std::make_shared<DirectFallbackClient>(
          NoRedirect::applyTo(HttpSessionConfiguration::nodeService()).trusting(endpoint.caFile),
          std::move(systemProxy)))
{
    // Two threads let a request go out while the constructor's token read still blocks, as when
    // setToken() has supplied a token meanwhile.
    network_.setMaxThreadCount(2);
    if (loadToken_)
        readToken([](ServiceSession&) {});
}

void ServiceSession::readToken(std::function<void(ServiceSession&)> then)
{
    // The keyring answers over D-Bus and may take a while: never on the main thread. The
    // answer is taken on the main thread, after the constructor has returned, so a failure is
    // logged to whoever connected to logMessage.
    inBackground(
        this, loadToken_,
        [then = std::move(then)](ServiceSession& self, Outcome<std::optional<std::string>> loaded) {
            // The token is taken first, because then may look at token_ to decide whether a
            // waiting request can be sent.
            self.takeLoadedToken(std::move(loaded));
            then(self);
        },
        &network_);
}

void ServiceSession::takeLoadedToken(Outcome<std::optional<std::string>> loaded)
{
    if (!loaded.error) {
        // A read without an error, even one that finds no token, forgets the last failure, so the
        // same failure is logged again if it comes back.
        loggedLoadFailure_.reset();
        // An empty store leaves the held token as it was, so one given through setToken() during
        // the read is not wiped; a loaded token replaces it.
        if (*loaded.value)
            token_ = std::move(*loaded.value);
        return;
    }
    // The stores' errors never hold the token, so the description may be logged.
    const std::string description = describeError(unwrapFailure(loaded.error));
    if (loggedLoadFailure_ == description)
        return;
    loggedLoadFailure_ = description;
    Q_EMIT logMessage(QStringLiteral("无法读取节点服务令牌：") +
                      QString::fromStdString(description));
}

ServiceSession::~ServiceSession()
{
    // Stopping comes before waiting: a running request sees the stop through its token, while a
    // token read takes no such signal and is waited for to its end.
    stop_.request_stop();
    network_.waitForDone();
}

void ServiceSession::setToken(std::optional<std::string> token)
{
    token_ = std::move(token);
}

void ServiceSession::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

QFuture<NodeConfiguration> ServiceSession::fetchNodeConfiguration(const QString& guestPublicKey)
{
    if (busy_)
        return failedAtOnce<ServiceError>(notReady);
    auto answer = std::make_shared<QPromise<NodeConfiguration>>();
    answer->start();
    // Taken before any work starts, because send() can finish the promise before it returns, as it
    // does for a rejected key.
    QFuture<NodeConfiguration> future = answer->future();
    if (usableToken(token_)) {
        send(guestPublicKey, answer);
        return future;
    }
    if (!loadToken_)
        return failedAtOnce<ServiceError>(notReady);
    // Renewed while busy, so other requests meanwhile find the session not ready.
    setBusy(true);
    readToken([guestPublicKey, answer](ServiceSession& self) {
        // Lowered before the token is tested: send() raises the flag again itself, and the failing
        // branch must leave the session open to the next fetch.
        self.setBusy(false);
        if (usableToken(self.token_))
            self.send(guestPublicKey, answer);
        else
            finishWith(*answer, std::make_exception_ptr(ServiceError(notReady)));
    });
    return future;
}

void ServiceSession::send(const QString& guestPublicKey,
                          const std::shared_ptr<QPromise<NodeConfiguration>>& answer)
{
    const std::string key = guestPublicKey.toStdString();
    // Checked before the request is built, so a bad key costs no network call and busy_ stays
    // false.
    if (!NodeConfiguration::validPublicKey(key)) {
        finishWith(*answer, std::make_exception_ptr(ServiceError(keyRejected)));
        return;
    }
    HttpRequest request;
    // An exception while building goes into the promise, so the caller still gets an outcome.
    // busy_ is raised only after this block and needs no undoing. Both callers have tested token_
    // with usableToken(), which the dereference below relies on.
    try {
        request.method = "POST";
        request.url = joinUrl(serviceBaseUrl_, networkPath);
        request.headers = {{"Content-Type", "application/json"},
                           {"Authorization", "Bearer " + *token_}};
        request.body = json::Json({{"wg_public_key", key}}).dump();
        // A session limit of 30 s gives 30 s here, one of 90 s gives 60 s.
        request.timeout = std::min<std::chrono::milliseconds>(
            requestTimeLimit, session_->configuration().requestTimeout);
        request.cachePolicy = CachePolicy::useProtocolCachePolicy;
        request.followRedirects = false;
    } catch (...) {
        finishWith(*answer, std::current_exception());
        return;
    }

    setBusy(true);
    inBackground(
        this,
        [client = session_, request = std::move(request), stop = stop_.get_token()] {
            return nodeFrom(client->data(request, stop));
        },
        [answer](ServiceSession& self, Outcome<NodeConfiguration> node) {
            // Lowered before the promise finishes, so code that reacts to the answer can fetch
            // again at once.
            self.setBusy(false);
            if (node.error)
                finishWith(*answer, node.error);
            else
                finishWith(*answer, std::move(*node.value));
        },
        &network_);
}

NodeProvider ServiceSession::nodeProvider()
{
    // The QPointer lets the provider outlive the session: from then on its calls fail as not
    // ready.
    return [session = QPointer<ServiceSession>(this)](const QString& guestPublicKey) {
        if (!session)
            return failedAtOnce<ServiceError>(notReady);
        return session->fetchNodeConfiguration(guestPublicKey);
    };
}

} // namespace halcyon
