#pragma once

#include "platform/net/AcceptLoop.h"
#include "platform/net/StreamListener.h"

#include <cstdint>

namespace halcyon::platform {

// Listens on the host's virtio socket port (5200 for the guest bridge) and accepts only
// connections from one VM's guest CID; a connection from any other CID is closed unanswered
// and reported through the refused handler.
class VsockStreamListener final : public StreamListener {
public:
    static constexpr std::uint32_t bridgePort = 5200;

    // Throws std::system_error when the port cannot be bound (no vsock transport, port taken).
    explicit VsockStreamListener(std::uint32_t guestCid, std::uint32_t port = bridgePort);
    ~VsockStreamListener() override;

    void start(Handlers handlers) override;
    void stop() override;

    std::uint32_t guestCid() const { return guestCid_; }

private:
    std::uint32_t guestCid_;
    UniqueFd socket_;
    AcceptLoop loop_;
};

} // namespace halcyon::platform
