/*
 * Carries four-byte messages over a Unix stream socket pair, where the sign of the number tells
 * the two kinds apart: positive for a process id, which travels with a descriptor as ancillary
 * data, negative for a network card. Sends retry when interrupted and throw on failure; receives
 * do not block and answer nullopt instead of throwing. Each receive takes at most four bytes, so
 * notices already queued behind the first message stay there for later calls.
 */
#include "platform/linux/vmruntime/KeeperLink.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace halcyon::platform::KeeperLink {

std::pair<UniqueFd, UniqueFd> create()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throwSystemError(errno, "socketpair");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void sendEmulator(int keeperEnd, pid_t id, int processDescriptor)
{
    std::int32_t payload = id;
    // A stream socket needs at least one byte of ordinary data to carry SCM_RIGHTS; the id serves
    // as that data.
    iovec data{&payload, sizeof payload};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &processDescriptor, sizeof(int));
    ssize_t sent = 0;
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of raising SIGPIPE in the sender.
    while ((sent = ::sendmsg(keeperEnd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(sizeof payload))
        throwSystemError(sent < 0 ? errno : EPIPE, "sendmsg");
}

std::optional<Emulator> receiveEmulator(int applicationEnd)
{
    std::int32_t payload = 0;
    iovec data{&payload, sizeof payload};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = 0;
    // MSG_CMSG_CLOEXEC marks the descriptor close-on-exec as it arrives, so no fork and exec on
    // another thread can slip in before the flag is set.
    while ((received = ::recvmsg(applicationEnd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 &&
           errno == EINTR) {
    }
    Emulator emulator;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
            // Owned from here on, so the nullopt return below also closes it.
            emulator.descriptor.reset(descriptor);
        }
    }
    // The one message is sent whole and small: a short one means a broken keeper.
    if (received != static_cast<ssize_t>(sizeof payload) || !emulator.descriptor || payload <= 0)
        return std::nullopt;
    emulator.id = payload;
    return emulator;
}

// A notice is a negative number, so it is never taken for the emulator's process.
void sendNetworkEnded(int keeperEnd, std::size_t card)
{
    // Card 0 becomes -1 and card 2 becomes -3; without the offset card 0 would not be negative.
    const std::int32_t payload = -1 - static_cast<std::int32_t>(card);
    ssize_t sent = 0;
    while ((sent = ::send(keeperEnd, &payload, sizeof payload, MSG_NOSIGNAL)) < 0 &&
           errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(sizeof payload))
        throwSystemError(sent < 0 ? errno : EPIPE, "send");
}

std::optional<std::size_t> receiveNetworkEnded(int applicationEnd)
{
    std::int32_t payload = 0;
    ssize_t received = 0;
    while ((received = ::recv(applicationEnd, &payload, sizeof payload, MSG_DONTWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (received != static_cast<ssize_t>(sizeof payload) || payload >= 0)
        return std::nullopt;
    // The inverse of the sender's mapping: -3 gives -1 + 3 = 2.
    return static_cast<std::size_t>(-1 - payload);
}

bool applicationGone(int keeperEnd)
{
    pollfd link{keeperEnd, POLLIN, 0};
    while (::poll(&link, 1, 0) < 0) {
        if (errno != EINTR)
            return true;
    }
    // poll reports POLLHUP and POLLERR without being asked for them, so testing the whole of
    // revents covers a hangup and a broken socket as well as readable data.
    return link.revents != 0;
}

} // namespace halcyon::platform::KeeperLink
