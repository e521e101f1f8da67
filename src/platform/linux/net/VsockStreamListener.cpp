/*
 * Binds a listening virtio socket and has an accept loop take connections on it, filtered by the
 * peer's CID. The constructor binds first, then gives the loop the descriptor and a check that
 * calls refusal() for a peer. start() and stop() go straight to the loop, and destruction stops it
 * before the socket is closed.
 */
#include "platform/linux/net/VsockStreamListener.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <linux/vm_sockets.h>
#include <sys/socket.h>

namespace halcyon::platform {
namespace {

UniqueFd bindVsockSocket(std::uint32_t port)
{
    UniqueFd socket(::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throwSystemError(errno, "socket AF_VSOCK");
    sockaddr_vm address{};
    address.svm_family = AF_VSOCK;
    address.svm_cid = VMADDR_CID_ANY;
    address.svm_port = port;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwSystemError(errno, "bind vsock port " + std::to_string(port));
    if (::listen(socket.get(), SOMAXCONN) != 0)
        throwSystemError(errno, "listen vsock port " + std::to_string(port));
    return socket;
}

} // namespace

std::optional<std::string> VsockStreamListener::refusal(const sockaddr_storage& peer,
                                                        socklen_t size, std::uint32_t guestCid)
{
    // A peer address that is too short or of another family is not read as a sockaddr_vm; it is
    // refused with its CID shown as unknown.
    const bool vsock = size >= sizeof(sockaddr_vm) && peer.ss_family == AF_VSOCK;
    const auto* address = reinterpret_cast<const sockaddr_vm*>(&peer);
    if (vsock && address->svm_cid == guestCid)
        return std::nullopt;
    const std::string cid = vsock ? std::to_string(address->svm_cid) : std::string("未知");
    return "已拒绝来自 CID " + cid + " 的连接：不是本虚拟机（CID " + std::to_string(guestCid) +
           "）。";
}

VsockStreamListener::VsockStreamListener(std::shared_ptr<const GuestCID> guestCid,
                                         std::uint32_t port)
    : guestCid_(std::move(guestCid))
    , socket_(bindVsockSocket(port))
    , loop_(socket_.get(), [cid = guestCid_](const sockaddr_storage& peer, socklen_t size) {
        // The lambda shares ownership of guestCid_ and calls value() at each check, so a changed
        // CID applies without a restart.
        return refusal(peer, size, cid->value());
    })
{}

VsockStreamListener::~VsockStreamListener()
{
    loop_.stop();
}

void VsockStreamListener::start(Handlers handlers)
{
    loop_.start(std::move(handlers));
}

void VsockStreamListener::stop()
{
    loop_.stop();
}

} // namespace halcyon::platform
