/*
 * Follows the host's links, addresses and default routes over rtnetlink and reports the resulting
 * network path when it differs from the last one reported. One thread holds two sockets: one
 * receives change notifications, which serve as mere wake-ups, and the other carries the dump
 * requests, so the two kinds of message do not mix. readPath() rebuilds the whole path from three
 * dumps, links first because addresses and routes are matched against them. start() returns once
 * both sockets are open or throws what went wrong; stop() wakes the thread through an eventfd and
 * joins it.
 */
#include "platform/net/RtnetlinkPathMonitor.h"

#include "core/common/ErrorDescription.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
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
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace halcyon::platform {
namespace {

struct Link {
    std::string name;
    unsigned flags = 0;
    unsigned short type = 0;
    // True once an address wider than link scope is seen; a link-local one alone does not count.
    bool hasAddress = false;
};

// One way out by default; a multipath route gives one of these per next hop.
struct DefaultRoute {
    int interfaceIndex = 0;
    std::uint32_t metric = 0;
    std::optional<std::string> gateway;
};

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
template <typename Header, typename Visit>
bool dump(int socket, std::uint16_t type, std::uint32_t sequence, Visit visit)
{
    struct {
        nlmsghdr header;
        Header body;
    } request{};
    // The body stays zeroed, so its family is AF_UNSPEC and one dump covers IPv4 and IPv6 alike.
    // For an rtmsg of 12 bytes the length is 16 + 12 = 28.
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
        auto remaining = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data());
             NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining)) {
            // The sequence number grows with each dump, so leftovers of an earlier one abandoned
            // halfway are skipped here.
            if (message->nlmsg_seq != sequence)
                continue;
            // Reading goes on to NLMSG_DONE even after an interruption, which leaves nothing of
            // this answer in the socket for the next dump.
            if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                complete = false;
            if (message->nlmsg_type == NLMSG_DONE)
                return complete;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            // The message lies in the buffer that the next recv overwrites: visit must copy what
            // it keeps.
            visit(message);
        }
    }
}

template <typename Visit> void forEachAttribute(rtattr* first, int length, Visit visit)
{
    for (rtattr* attribute = first; RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length))
        visit(attribute);
}

std::optional<std::string> addressText(int family, const rtattr* attribute,
                                       const std::string& interfaceName)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* data = RTA_DATA(attribute);
    const auto size = RTA_PAYLOAD(attribute);
    if (family == AF_INET && size == 4)
        return ::inet_ntop(AF_INET, data, text, sizeof text) ? std::optional(std::string(text))
                                                             : std::nullopt;
    if (family != AF_INET6 || size != 16 || !::inet_ntop(AF_INET6, data, text, sizeof text))
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Matches fe80::/10: for fe80 the second byte gives 0x80 & 0xc0 = 0x80, and febf still
    // matches, while fec0 gives 0xc0 and does not.
    const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    // A link-local gateway means nothing without its interface.
    return linkLocal ? std::string(text) + "%" + interfaceName : std::string(text);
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

// IFF_UP is the administrative setting and IFF_RUNNING says that the link is operational, so an
// enabled port with no cable does not count.
bool isUp(const Link& link)
{
    return (link.flags & IFF_UP) != 0 && (link.flags & IFF_RUNNING) != 0 &&
           (link.flags & IFF_LOOPBACK) == 0;
}

// Reads the current path; nothing when a dump failed or raced with a change.
std::optional<NetworkPath> readPath(int socket, std::uint32_t& sequence, bool ownNamespace)
{
    std::map<int, Link> links;
    const bool linksRead = dump<ifinfomsg>(socket, RTM_GETLINK, ++sequence, [&](nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWLINK)
            return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(m));
        Link& link = links[info->ifi_index];
        link.flags = info->ifi_flags;
        link.type = info->ifi_type;
        forEachAttribute(IFLA_RTA(info), static_cast<int>(IFLA_PAYLOAD(m)), [&](rtattr* a) {
            if (a->rta_type == IFLA_IFNAME)
                link.name.assign(static_cast<const char*>(RTA_DATA(a)),
                                 ::strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
        });
    });
    if (!linksRead)
        return std::nullopt;

    const bool addressesRead = dump<ifaddrmsg>(socket, RTM_GETADDR, ++sequence, [&](nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWADDR)
            return;
        auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(m));
        // A smaller scope value reaches further: global is 0, link 253 and host 254, so fe80:: and
        // loopback addresses do not count.
        if (info->ifa_scope < RT_SCOPE_LINK && links.count(static_cast<int>(info->ifa_index)))
            links[static_cast<int>(info->ifa_index)].hasAddress = true;
    });
    if (!addressesRead)
        return std::nullopt;

    std::vector<DefaultRoute> routes;
    const bool routesRead = dump<rtmsg>(socket, RTM_GETROUTE, ++sequence, [&](nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWROUTE)
            return;
        auto* info = static_cast<rtmsg*>(NLMSG_DATA(m));
        // A prefix length of 0 makes it a default route; RTN_UNICAST leaves out unreachable and
        // blackhole ones, which lead nowhere.
        if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST ||
            (info->rtm_family != AF_INET && info->rtm_family != AF_INET6))
            return;
        // The header field has 8 bits; RTA_TABLE carries the full number and replaces it when
        // present.
        std::uint32_t table = info->rtm_table;
        DefaultRoute route;
        // Attributes are collected first and judged after the walk, so their order does not
        // matter. These pointers lead into the dump's buffer and are used up before visit returns.
        const rtattr* gateway = nullptr;
        std::vector<std::pair<int, const rtattr*>> nexthops;
        forEachAttribute(RTM_RTA(info), static_cast<int>(RTM_PAYLOAD(m)), [&](rtattr* a) {
            switch (a->rta_type) {
            case RTA_TABLE:
                table = *static_cast<const std::uint32_t*>(RTA_DATA(a));
                break;
            case RTA_OIF:
                route.interfaceIndex = *static_cast<const int*>(RTA_DATA(a));
                break;
            case RTA_PRIORITY:
                route.metric = *static_cast<const std::uint32_t*>(RTA_DATA(a));
                break;
            case RTA_GATEWAY:
                gateway = a;
                break;
            case RTA_MULTIPATH: {
                auto* hop = static_cast<rtnexthop*>(RTA_DATA(a));
                auto length = static_cast<int>(RTA_PAYLOAD(a));
                // Each hop's rtnh_len covers its 8-byte header and its own attributes, so the
                // attribute walk gets that length less the header. The remaining length is reduced
                // before hop moves on, because it needs the current hop's size.
                while (RTNH_OK(hop, length)) {
                    const rtattr* hopGateway = nullptr;
                    forEachAttribute(RTNH_DATA(hop),
                                     static_cast<int>(hop->rtnh_len) -
                                         static_cast<int>(RTNH_LENGTH(0)),
                                     [&](rtattr* h) {
                                         if (h->rta_type == RTA_GATEWAY)
                                             hopGateway = h;
                                     });
                    nexthops.emplace_back(hop->rtnh_ifindex, hopGateway);
                    length -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
                    hop = RTNH_NEXT(hop);
                }
                break;
            }
            default:
                break;
            }
        });
        if (table != RT_TABLE_MAIN)
            return;
        // Routes over an interface missing from the link dump are dropped, which also keeps the
        // later links[] lookups from creating empty entries.
        const auto add = [&](int index, const rtattr* via) {
            const auto link = links.find(index);
            if (link == links.end())
                return;
            DefaultRoute entry{index, route.metric, std::nullopt};
            if (via != nullptr)
                entry.gateway = addressText(info->rtm_family, via, link->second.name);
            routes.push_back(entry);
        };
        if (nexthops.empty())
            add(route.interfaceIndex, gateway);
        for (const auto& [index, via] : nexthops)
            add(index, via);
    });
    if (!routesRead)
        return std::nullopt;

    NetworkPath path;
    std::map<int, std::uint32_t> preference; // lowest default-route metric per interface
    for (const DefaultRoute& route : routes) {
        if (!isUp(links[route.interfaceIndex]))
            continue;
        path.satisfied = true;
        if (route.gateway)
            path.gateways.push_back(*route.gateway);
        // An interface may carry several default routes, say IPv4 with metric 100 and IPv6 with
        // 1024: emplace keeps the first one met, and min then settles on 100.
        auto [entry, added] = preference.emplace(route.interfaceIndex, route.metric);
        if (!added)
            entry->second = std::min(entry->second, route.metric);
    }
    std::vector<int> usable;
    for (const auto& [index, link] : links) {
        // A default route makes up for a missing address; an interface that is up but has neither
        // is left out.
        if (isUp(link) && (link.hasAddress || preference.count(index)))
            usable.push_back(index);
    }
    // Interfaces that carry a default route first, by metric; then the others by index.
    std::stable_sort(usable.begin(), usable.end(), [&](int a, int b) {
        const auto rank = [&](int index) {
            const auto found = preference.find(index);
            // One more than the largest 32-bit metric, so an interface without a default route
            // sorts behind those that have one. Ties keep the map's index order, thanks to the
            // stable sort.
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
    , stopSignal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!stopSignal_)
        throwSystemError(errno, "eventfd");
}

RtnetlinkPathMonitor::~RtnetlinkPathMonitor()
{
    stop();
}

// The handler runs on the new thread, possibly before this returns. It must not throw, as nothing
// there catches it, nor call stop(), which would make the thread join itself.
void RtnetlinkPathMonitor::start(UpdateHandler update)
{
    if (thread_.joinable())
        throw std::logic_error("RtnetlinkPathMonitor started twice");
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, update = std::move(update), ready = std::move(ready)]() mutable {
        // Named like the queue it stands for, so it is easy to find in a debugger.
        ::pthread_setname_np(::pthread_self(), "host-network");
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
            // Subscribing before the first read leaves no gap: a change during or after that read
            // waits in this socket and wakes the poll below.
            events = openNetlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                 RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
            queries = openNetlink(0);
            ready.set_value();
        } catch (...) {
            ready.set_exception(std::current_exception());
            return;
        }

        const bool ownNamespace = !networkNamespace_.has_value();
        std::uint32_t sequence = 0;
        std::optional<NetworkPath> last;
        while (true) {
            // The comparison covers the order of interfaces and gateways too. A failed read leaves
            // last as it was.
            if (auto path = readPath(queries.get(), sequence, ownNamespace); path && path != last) {
                update(*path);
                last = std::move(path);
            }
            pollfd waits[2] = {{events.get(), POLLIN, 0}, {stopSignal_.get(), POLLIN, 0}};
            // A failed dump is retried after a short pause even without a new event.
            const int timeout = last ? -1 : 200;
            if (::poll(waits, 2, timeout) < 0 && errno != EINTR)
                return;
            if (waits[1].revents != 0)
                return;
            // Changes come in bursts (a link going up brings addresses and routes): read the
            // path once the burst has settled.
            for (int round = 0; round < 20; ++round) {
                drainEvents(events.get());
                pollfd settle[2] = {{events.get(), POLLIN, 0}, {stopSignal_.get(), POLLIN, 0}};
                // 50 ms of silence ends the burst; with events that keep coming, 20 rounds cap the
                // wait at about a second before the path is read anyway.
                const int pending = ::poll(settle, 2, 50);
                if (pending > 0 && settle[1].revents != 0)
                    return;
                if (pending <= 0)
                    break;
            }
        }
    });
    // A setup error thrown on the thread surfaces here; joining first leaves thread_ empty, so
    // start() can be tried again.
    try {
        started.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

// The signal is never read back, so it stays readable and ends whichever of the thread's two polls
// comes next.
void RtnetlinkPathMonitor::stop()
{
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of overflow, which a single stop cannot reach.
    std::ignore = ::write(stopSignal_.get(), &one, sizeof one);
    thread_.join();
}

} // namespace halcyon::platform
