#include "platform/linux/net/RtnetlinkPathMonitor.h"

#include "core/common/ErrorDescription.h"
#include "platform/linux/net/RtnetlinkMessages.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace {

using Link = NetlinkLink;

UniqueFd openNetlink(std::uint32_t groups)
{
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket)
        throwSystemError(errno, "socket AF_NETLINK");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwSystemError(errno, "bind AF_NETLINK");
    return socket;
}

// Sends one dump request and hands every message of the answer to visit. Answers false when the
// dump was interrupted by a change or failed, so the caller reads everything again.
template <typename Header>
bool dump(int socket, std::uint16_t type, std::uint32_t sequence,
          const std::function<void(const nlmsghdr&)>& visit)
{
    struct {
        nlmsghdr header;
        Header body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    if (::send(socket, &request, request.header.nlmsg_len, 0) < 0)
        return false;

    std::vector<char> buffer(64 * 1024);
    bool complete = true;
    while (true) {
        const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        switch (RtnetlinkMessages::forEachMessage(buffer.data(), static_cast<std::size_t>(received),
                                                  sequence, complete, visit)) {
        case RtnetlinkMessages::DumpStep::done:
            return complete;
        case RtnetlinkMessages::DumpStep::failed:
            return false;
        case RtnetlinkMessages::DumpStep::more:
            break;
        }
    }
}

std::string interfaceType(const Link& link, bool ownNamespace)
{
    // sysfs shows the devices of the namespace it was mounted in: only trust it for our own.
    if (ownNamespace) {
        const std::filesystem::path device = std::filesystem::path("/sys/class/net") / link.name;
        std::error_code ignored;
        if (std::filesystem::exists(device / "wireless", ignored) ||
            std::filesystem::exists(device / "phy80211", ignored))
            return "wifi";
    }
    return link.type == ARPHRD_ETHER ? "wiredEthernet" : "other";
}

bool isUp(const Link& link)
{
    return (link.flags & IFF_UP) != 0 && (link.flags & IFF_RUNNING) != 0 &&
           (link.flags & IFF_LOOPBACK) == 0;
}

// Reads the current path; nothing when a dump failed or raced with a change.
std::optional<NetworkPath> readPath(int socket, std::uint32_t& sequence, bool ownNamespace)
{
    std::map<int, Link> links;
    const bool linksRead = dump<ifinfomsg>(socket, RTM_GETLINK, ++sequence, [&](const nlmsghdr& m) {
        RtnetlinkMessages::readLink(m, links);
    });
    if (!linksRead)
        return std::nullopt;

    const bool addressesRead =
        dump<ifaddrmsg>(socket, RTM_GETADDR, ++sequence,
                        [&](const nlmsghdr& m) { RtnetlinkMessages::readAddress(m, links); });
    if (!addressesRead)
        return std::nullopt;

    std::vector<NetlinkDefaultRoute> routes;
    const bool routesRead = dump<rtmsg>(socket, RTM_GETROUTE, ++sequence, [&](const nlmsghdr& m) {
        RtnetlinkMessages::readRoute(m, links, routes);
    });
    if (!routesRead)
        return std::nullopt;

    NetworkPath path;
    std::map<int, std::uint32_t> preference; // lowest default-route metric per interface
    for (const NetlinkDefaultRoute& route : routes) {
        if (!isUp(links[route.interfaceIndex]))
            continue;
        path.satisfied = true;
        if (route.gateway)
            path.gateways.push_back(*route.gateway);
        auto [entry, added] = preference.emplace(route.interfaceIndex, route.metric);
        if (!added)
            entry->second = std::min(entry->second, route.metric);
    }
    std::vector<int> usable;
    for (const auto& [index, link] : links) {
        if (isUp(link) && (link.hasAddress || preference.count(index)))
            usable.push_back(index);
    }
    // Interfaces that carry a default route first, by metric; then the others by index.
    std::stable_sort(usable.begin(), usable.end(), [&](int a, int b) {
        const auto rank = [&](int index) {
            const auto found = preference.find(index);
            return found == preference.end() ? std::uint64_t{1} << 32 : found->second;
        };
        return rank(a) < rank(b);
    });
    for (const int index : usable)
        path.interfaces.push_back({links[index].name, interfaceType(links[index], ownNamespace)});
    return path;
}

// Reads and drops every pending event: only the fact that something changed matters.
void drainEvents(int events)
{
    char buffer[16 * 1024];
    while (::recv(events, buffer, sizeof buffer, MSG_DONTWAIT) > 0 || errno == ENOBUFS ||
           errno == EINTR) {
    }
}

} // namespace

RtnetlinkPathMonitor::RtnetlinkPathMonitor(std::optional<std::filesystem::path> networkNamespace)
    : networkNamespace_(std::move(networkNamespace))
{}

RtnetlinkPathMonitor::~RtnetlinkPathMonitor()
{
    stop();
}

void RtnetlinkPathMonitor::start(UpdateHandler update)
{
    if (thread_.running())
        throw std::logic_error("RtnetlinkPathMonitor started twice");
    std::promise<void> ready;
    auto started = ready.get_future();
    // Named like the queue it stands for, so it is easy to find in a debugger.
    thread_.start("host-network", [this, update = std::move(update),
                                   ready = std::make_shared<std::promise<void>>(std::move(ready))](
                                      const StoppableThread::Waiter& waiter) {
        UniqueFd events;
        UniqueFd queries;
        try {
            if (networkNamespace_) {
                const UniqueFd target(::open(networkNamespace_->c_str(), O_RDONLY | O_CLOEXEC));
                if (!target)
                    throwSystemError(errno, "open " + networkNamespace_->string());
                // Only this thread moves; its sockets stay in the namespace it opened them in.
                if (::setns(target.get(), CLONE_NEWNET) != 0)
                    throwSystemError(errno, "setns");
            }
            events = openNetlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                 RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
            queries = openNetlink(0);
            ready->set_value();
        } catch (...) {
            ready->set_exception(std::current_exception());
            return;
        }

        const bool ownNamespace = !networkNamespace_.has_value();
        std::uint32_t sequence = 0;
        std::optional<NetworkPath> last;
        while (true) {
            if (auto path = readPath(queries.get(), sequence, ownNamespace); path && path != last) {
                update(*path);
                last = std::move(path);
            }
            pollfd waits[1] = {{events.get(), POLLIN, 0}};
            // A failed dump is retried after a short pause even without a new event.
            if (!waiter.wait(waits, last ? -1 : 200))
                return;
            // Changes come in bursts (a link going up brings addresses and routes): read the
            // path once the burst has settled.
            for (int round = 0; round < 20; ++round) {
                drainEvents(events.get());
                pollfd settle[1] = {{events.get(), POLLIN, 0}};
                if (!waiter.wait(settle, 50))
                    return;
                if (settle[0].revents == 0)
                    break;
            }
        }
    });
    try {
        started.get();
    } catch (...) {
        thread_.stop(); // its body has returned
        throw;
    }
}

void RtnetlinkPathMonitor::stop()
{
    thread_.stop();
}

} // namespace halcyon::platform
