#pragma once

#include "core/common/FileSystem.h"
#include "core/common/Json.h"
#include "core/network/HostNetworkEpoch.h"
#include "desktop/bridge/NodeProvider.h"
#include "platform/net/PathMonitor.h"
#include "platform/net/StreamListener.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QThreadPool>

namespace halcyon {

// The host's end of the guest's node exchange: a guest connects (vsock port 5200), sends one
// JSON line {"op":"node","wg_public_key":KEY} and gets one JSON line back with its exit node
// (stamped with the host network counter) or an error text; then the connection is closed.
//
// Bookkeeping, the node provider and logging run on the main thread; the blocking socket reads
// and writes run on the bridge's own worker threads, one of each per exchange, so any number of
// exchanges proceed at once. The path monitor counts host network changes for the lifetime of
// the bridge.
class GuestBridge : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t maximumRequestLength = 4095;
    static constexpr std::chrono::seconds readTimeout{10};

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

protected:
    bool event(QEvent* event) override;

private:
    struct Connection {
        UniqueFd socket;
    };
    using ConnectionPointer = std::shared_ptr<Connection>;

    struct LineResult {
        std::string line;
        std::optional<std::string> failure;
    };

    void handle(const ConnectionPointer& connection);
    void process(const ConnectionPointer& connection, const LineResult& request);
    void deliver(const ConnectionPointer& connection, const NodeConfiguration& node);
    void fail(const ConnectionPointer& connection, const std::exception_ptr& failure);
    void answer(const ConnectionPointer& connection, const json::OrderedJson& answer);
    void close(const ConnectionPointer& connection);
    void observePath(bool satisfied, const std::string& signature);
    // Runs work on the main thread, if this bridge still exists then. Safe from any thread.
    void post(std::function<void()> work);

    static LineResult readLine(int socket);
    static void write(const std::string& bytes, int socket);

    std::function<NodeProvider()> provider_;
    std::function<void(const QString&)> log_;
    std::vector<ConnectionPointer> open_;
    HostNetworkEpoch epoch_;
    std::unique_ptr<platform::PathMonitor> pathMonitor_;
    std::unique_ptr<platform::StreamListener> listener_;
    // Blocking reads wait up to readTimeout each; a pool of their own keeps silent guests from
    // holding up anything else in the application.
    QThreadPool workers_;
};

} // namespace halcyon
