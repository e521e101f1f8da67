#include "desktop/bridge/GuestBridge.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "desktop/async/MainThread.h"
#include "desktop/bridge/FutureFailure.h"
#include "desktop/bridge/GuestRequest.h"
#include "platform/posix/ResourceLimits.h"

#include <algorithm>
#include <sys/socket.h>

#include <QCoreApplication>

namespace halcyon {
namespace {

constexpr const char* requestTooLong = "客户机请求过长。";
constexpr const char* connectionLost = "客户机连接中断。";
constexpr const char* providerMissing = "节点服务尚未就绪，请稍后再试。";
constexpr const char* providerCancelled = "节点请求已取消。";
constexpr const char* encodingFailed = "节点配置编码失败。";
constexpr const char* tooManyConnections = "客户机连接过多，已立即关闭多余的连接。";

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

GuestBridge::GuestBridge(std::function<NodeProvider()> provider,
                         std::function<void(const QString&)> log,
                         std::unique_ptr<platform::PathMonitor> pathMonitor, QObject* parent)
    : QObject(parent)
    , provider_(std::move(provider))
    , log_(std::move(log))
    , pathMonitor_(std::move(pathMonitor))
    , exchanges_({maximumRequestLength, readTimeout, readTimeout})
    , throttledLog_(log_)
{
    if (!pathMonitor_)
        return;
    try {
        // Runs on the monitor's thread: only the signature is made there.
        pathMonitor_->start([this](const platform::NetworkPath& path) {
            post([this, satisfied = path.satisfied, signature = path.signature()] {
                observePath(satisfied, signature);
            });
        });
    } catch (const std::exception& error) {
        log_(QStringLiteral("无法监视本机网络：") + text(describeError(error)));
    }
}

GuestBridge::~GuestBridge()
{
    // No callback may reach this object once it starts going away.
    if (listener_)
        listener_->stop();
    if (pathMonitor_)
        pathMonitor_->stop();
    exchanges_.stop();
}

std::size_t GuestBridge::connectionLimit()
{
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(maximumOpenConnections, platform::openFileLimit() / 2));
}

void GuestBridge::attach(std::unique_ptr<platform::StreamListener> listener)
{
    if (!listener)
        return;
    detach();
    listener_ = std::move(listener);
    // Both handlers run on the listener's thread and only post to the main thread; the
    // listener is stopped before this object goes, so the pointer stays good while they run.
    listener_->start({
        [this](UniqueFd socket) { accept(std::move(socket)); },
        [this](const std::string& logLine) {
            post([this, logLine] {
                throttledLog_.report(QStringLiteral("refused"), text(logLine));
            });
        },
    });
}

void GuestBridge::accept(UniqueFd socket)
{
    if (live_.fetch_add(1) >= connectionLimit()) {
        live_.fetch_sub(1);
        socket.reset(); // closed unanswered: the guest may try again
        // One log event for a burst of refusals; the main thread takes their count.
        if (refused_.fetch_add(1) == 0)
            post([this] { reportRefusedConnections(); });
        return;
    }
    auto connection = std::make_shared<Connection>(Connection{std::move(socket)});
    post([this, connection] { handle(connection); });
}

void GuestBridge::reportRefusedConnections()
{
    const int count = refused_.exchange(0);
    if (count > 0)
        throttledLog_.report(QStringLiteral("too many"), QString::fromUtf8(tooManyConnections),
                             count);
}

void GuestBridge::post(std::function<void()> work)
{
    // self_ was made on the main thread; work for a bridge that has gone by then does nothing,
    // and what it holds (a connection's socket) is let go with it.
    onMainThread(self_, [work = std::move(work)](GuestBridge&) { work(); });
}

void GuestBridge::detach()
{
    if (listener_)
        listener_->stop();
    listener_.reset();
}

void GuestBridge::handle(const ConnectionPointer& connection)
{
    open_.push_back(connection);
    // Runs on the I/O thread, which is stopped before this object goes.
    exchanges_.readLine(
        connection->socket.get(), [this, connection](platform::ExchangeLoop::Line line) {
            post([this, connection, line = std::move(line)] { process(connection, line); });
        });
}

void GuestBridge::process(const ConnectionPointer& connection,
                          const platform::ExchangeLoop::Line& request)
{
    QFuture<NodeConfiguration> node;
    try {
        if (request.failure)
            throw ServiceError(*request.failure == platform::ExchangeLoop::ReadFailure::tooLong
                                   ? requestTooLong
                                   : connectionLost);
        const std::string key = GuestRequest::guestKey(request.text);
        const NodeProvider provider = provider_ ? provider_() : NodeProvider();
        if (!provider)
            throw ServiceError(providerMissing);
        node = provider(text(key));
    } catch (...) {
        fail(connection, std::current_exception());
        return;
    }
    // The provider's answer may come on any thread; it is taken on the main thread.
    node.then([self = self_, connection](QFuture<NodeConfiguration> finished) {
        onMainThread(self, [finished, connection](GuestBridge& bridge) mutable {
            try {
                finished.waitForFinished(); // throws the provider's error
                if (finished.isCanceled() || finished.resultCount() < 1)
                    throw ServiceError(providerCancelled);
                bridge.deliver(connection, finished.result());
            } catch (...) {
                bridge.fail(connection, unwrapFailure(std::current_exception()));
            }
        });
    });
}

void GuestBridge::deliver(const ConnectionPointer& connection, const NodeConfiguration& node)
{
    // The node goes out as the object it reads back as, so what the guest gets is exactly the
    // record's JSON form plus the counter.
    json::Json object = json::parse(node.toJson().dump());
    if (!object.is_object())
        throw ServiceError(encodingFailed);
    json::OrderedJson reply = {{"ok", true}, {"node", epoch_.stamp(std::move(object))}};
    log_(QStringLiteral("已向客户机下发节点：") + text(node.name) + QStringLiteral("（") +
         text(node.region) + QStringLiteral("）"));
    answer(connection, reply);
}

void GuestBridge::fail(const ConnectionPointer& connection, const std::exception_ptr& failure)
{
    const std::string description = describeError(failure);
    // Parser errors name the place of the fault: they are one kind whatever the place.
    QString kind = text(description);
    try {
        std::rethrow_exception(failure);
    } catch (const json::Json::exception&) {
        kind = QStringLiteral("json");
    } catch (...) { // NOLINT(bugprone-empty-catch): any other failure is a kind of its own
    }
    throttledLog_.report(kind, QStringLiteral("客户机节点请求失败：") + text(description));
    answer(connection, {{"ok", false}, {"message", description}});
}

void GuestBridge::answer(const ConnectionPointer& connection, const json::OrderedJson& reply)
{
    std::string bytes;
    try {
        bytes = reply.dump();
    } catch (const json::Json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON; the guest still gets an answer.
        bytes = R"({"ok":false})";
    }
    bytes += '\n';
    // Runs on the I/O thread, which is stopped before this object goes.
    exchanges_.write(connection->socket.get(), std::move(bytes), [this, connection] {
        // The guest learns at once that the exchange is over; the descriptor itself is closed
        // with the bookkeeping, on the main thread.
        ::shutdown(connection->socket.get(), SHUT_RDWR);
        post([this, connection] { close(connection); });
    });
}

void GuestBridge::close(const ConnectionPointer& connection)
{
    connection->socket.reset();
    std::erase(open_, connection);
    live_.fetch_sub(1);
}

void GuestBridge::observePath(bool satisfied, const std::string& signature)
{
    if (epoch_.observe(satisfied, signature))
        log_(QStringLiteral("本机网络已变化，客户机下次领取节点时会重建隧道"));
}

} // namespace halcyon
