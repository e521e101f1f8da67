#pragma once

#include "platform/linux/net/AcceptLoop.h"
#include "platform/net/StreamListener.h"
#include "platform/vm/Machine.h"

#include <cstdint>
#include <memory>

namespace halcyon::platform {

// Listens on the host's virtio socket port (5200 for the guest bridge) and accepts only
// connections from one VM's guest CID, read anew for every connection (a start may replace a
// CID another VM holds); a connection from any other CID is closed unanswered and reported
// through the refused handler.
class VsockStreamListener final : public StreamListener {
public:
    static constexpr std::uint32_t bridgePort = 5200;

    // Throws std::system_error when the port cannot be bound (no vsock transport, port taken).
    explicit VsockStreamListener(std::shared_ptr<const GuestCID> guestCid,
                                 std::uint32_t port = bridgePort);
    ~VsockStreamListener() override;

    void start(Handlers handlers) override;
    void stop() override;

    // Nothing for a peer at guestCid, else the log line for refusing it.
    static std::optional<std::string> refusal(const sockaddr_storage& peer, socklen_t size,
                                              std::uint32_t guestCid);

private:
    std::shared_ptr<const GuestCID> guestCid_;
    UniqueFd socket_;
    AcceptLoop loop_;
};

} // namespace halcyon::platform
