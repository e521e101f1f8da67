#pragma once

#include "core/http/DirectFallbackClient.h"
#include "core/http/ProxyLookup.h"
#include "core/network/NodeConfiguration.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/NodeProvider.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

namespace halcyon {

// The application's client of the service API; for the guest network it asks the node endpoint
// which exit node serves a guest's WireGuard key. Main thread only: a fetch returns at once and
// finishes on the main thread once the service has answered; one fetch runs at a time, and a
// call made meanwhile fails at once (fetches are never queued).
//
// The access token is a secret: it is sent only as the bearer credential and never logged,
// shown or put into an error. It is read from its store off the main thread, when the session
// is made and again whenever a node request finds none (a keyring unlocked later is used then);
// a failure to read it is logged once, until it changes.
class ServiceSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    static constexpr const char* networkPath = "/v1/network";

    // Reads the stored token (nothing when none is stored); runs on a worker thread, may block
    // and may throw.
    using TokenLoader = std::function<std::optional<std::string>()>;

    // Where the service is, from the deployment: the HTTPS origin of its API and the CA bundle
    // trusted in place of the system store (empty: the system store).
    struct Endpoint {
        std::string baseUrl;
        std::filesystem::path caFile;
    };

    // systemProxy: the host's proxy lookup for the client's proxied route.
    // loadToken: where the token comes from; without it only setToken() gives one.
    ServiceSession(Endpoint endpoint, ProxyLookup systemProxy, TokenLoader loadToken = {},
                   QObject* parent = nullptr);
    ~ServiceSession() override;

    bool busy() const { return busy_; }
    bool hasToken() const { return token_.has_value(); }
    void setToken(std::optional<std::string> token);

    // The node for guestPublicKey, validated; or fails with ServiceError (not ready, key
    // rejected, a reply without a usable node), SettingsError (the node is invalid), APIError
    // (the service refused) or the HTTP client's HttpError (transport failure).
    QFuture<NodeConfiguration> fetchNodeConfiguration(const QString& guestPublicKey);

    // A node provider that calls fetchNodeConfiguration while this session exists.
    NodeProvider nodeProvider();

Q_SIGNALS:
    void busyChanged();
    // A line for the application's log.
    void logMessage(const QString& line);

private:
    void setBusy(bool busy);
    // Reads the token on a worker, takes it on the main thread, then calls then.
    void readToken(std::function<void(ServiceSession&)> then);
    void takeLoadedToken(Outcome<std::optional<std::string>> loaded);
    // Asks the service for guestPublicKey's node with the token held; answer gets the outcome.
    void send(const QString& guestPublicKey,
              const std::shared_ptr<QPromise<NodeConfiguration>>& answer);

    std::string serviceBaseUrl_;
    bool busy_ = false;
    std::optional<std::string> token_;
    TokenLoader loadToken_;
    // The description of the last failure to read the token that was logged.
    std::optional<std::string> loggedLoadFailure_;
    std::shared_ptr<DirectFallbackClient> session_;
    std::stop_source stop_;
    QThreadPool network_;
};

} // namespace halcyon
