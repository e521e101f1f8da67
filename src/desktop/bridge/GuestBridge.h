#pragma once

#include "core/common/FileSystem.h"
#include "core/common/Json.h"
#include "core/network/HostNetworkEpoch.h"
#include "desktop/bridge/LogThrottle.h"
#include "desktop/bridge/NodeProvider.h"
#include "platform/net/PathMonitor.h"
#include "platform/net/StreamListener.h"
#include "platform/posix/ExchangeLoop.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

namespace halcyon {

// The host's end of the guest's node exchange: a guest connects (vsock port 5200), sends one
// JSON line {"op":"node","wg_public_key":KEY} and gets one JSON line back with its exit node
// (stamped with the host network counter) or an error text; then the connection is closed.
//
// Bookkeeping, the node provider and logging run on the main thread; the socket reads and writes
// run on the bridge's own I/O thread, where a slow or silent guest holds nothing but its own
// connection, so any number of exchanges proceed at once. A guest cannot take the application
// down with connections: beyond a cap they are closed at once, and failures of one kind are
// logged at most once a second, with their count. The path monitor counts host network changes
// for the lifetime of the bridge.
class GuestBridge : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t maximumRequestLength = 4095;
    // For the whole request line, however slowly it comes; the same for writing the answer.
    static constexpr std::chrono::seconds readTimeout{10};
    // Open connections at most; never more than half the descriptors the process may open, so
    // the rest of the application keeps what it needs.
    static constexpr std::size_t maximumOpenConnections = 4096;
    static std::size_t connectionLimit();

    // provider is asked anew for every request and answers the current node provider, or an
    // empty function when there is none. log reports one event line.
    GuestBridge(std::function<NodeProvider()> provider, std::function<void(const QString&)> log,
                std::unique_ptr<platform::PathMonitor> pathMonitor, QObject* parent = nullptr);
    ~GuestBridge() override;

    // Serves the connections of listener from now on, in place of any earlier listener.
    // Exchanges already under way go on. A null listener changes nothing.
    void attach(std::unique_ptr<platform::StreamListener> listener);
    // Stops and releases the current listener (exchanges under way go on), so its address can
    // be bound again: a vsock port can only be bound once, so a listener for a new VM is made
    // after the one for the previous VM has been released.
    void detach();

    const HostNetworkEpoch& epoch() const { return epoch_; }
    // Connections whose exchange has not finished yet.
    std::size_t openConnectionCount() const { return open_.size(); }

private:
    struct Connection {
        UniqueFd socket;
    };
    using ConnectionPointer = std::shared_ptr<Connection>;

    void accept(UniqueFd socket);
    void reportRefusedConnections();
    void handle(const ConnectionPointer& connection);
    void process(const ConnectionPointer& connection, const platform::ExchangeLoop::Line& request);
    void deliver(const ConnectionPointer& connection, const NodeConfiguration& node);
    void fail(const ConnectionPointer& connection, const std::exception_ptr& failure);
    void answer(const ConnectionPointer& connection, const json::OrderedJson& answer);
    void close(const ConnectionPointer& connection);
    void observePath(bool satisfied, const std::string& signature);
    // Runs work on the main thread, if this bridge still exists then. Safe from any thread.
    void post(std::function<void()> work);

    // Made here on the main thread; the I/O threads copy it to post work back.
    const QPointer<GuestBridge> self_{this};
    std::function<NodeProvider()> provider_;
    std::function<void(const QString&)> log_;
    std::vector<ConnectionPointer> open_;
    HostNetworkEpoch epoch_;
    std::unique_ptr<platform::PathMonitor> pathMonitor_;
    std::unique_ptr<platform::StreamListener> listener_;
    platform::ExchangeLoop exchanges_;
    LogThrottle throttledLog_;
    // Connections accepted and not yet closed; counted on the listener's thread.
    std::atomic<std::size_t> live_ = 0;
    // Connections closed over the cap and not logged yet.
    std::atomic<int> refused_ = 0;
};

} // namespace halcyon
