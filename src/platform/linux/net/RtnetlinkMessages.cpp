/*
 * Turns the bytes of rtnetlink dump answers into links and default routes. forEachMessage splits a
 * received piece into messages and hands those of the expected sequence to a visitor, which passes
 * them to readLink, readAddress or readRoute. These share a map of links keyed by interface index.
 * Links must be read first, because addresses and routes on an index missing from the map are
 * dropped. Every length is checked before the bytes it covers are read.
 */
#include "platform/linux/net/RtnetlinkMessages.h"

#include <arpa/inet.h>
#include <cstring>
#include <linux/rtnetlink.h>

namespace halcyon::platform::RtnetlinkMessages {
namespace {

// The fixed header of a message's payload, when the message is long enough to hold one.
template <typename Header> const Header* payload(const nlmsghdr& message)
{
    // For a 12-byte rtmsg the message must be at least 28 bytes long, 16 of them the netlink
    // header.
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(Header)))
        return nullptr;
    return static_cast<const Header*>(NLMSG_DATA(&message));
}

// length is signed on purpose: RTA_NEXT subtracts the padded size, which may take it below zero
// after an unpadded last attribute, and RTA_OK then ends the loop.
template <typename Visit> void forEachAttribute(const rtattr* first, int length, Visit visit)
{
    for (auto* attribute = const_cast<rtattr*>(first); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length))
        visit(*attribute);
}

std::optional<std::uint32_t> number(const rtattr& attribute)
{
    if (RTA_PAYLOAD(&attribute) < sizeof(std::uint32_t))
        return std::nullopt;
    std::uint32_t value = 0;
    // Copied rather than read through a cast pointer, so the payload needs no particular alignment
    // or type.
    std::memcpy(&value, RTA_DATA(&attribute), sizeof value);
    return value;
}

std::optional<std::string> addressText(int family, const rtattr& attribute,
                                       const std::string& interfaceName)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* data = RTA_DATA(&attribute);
    const auto size = RTA_PAYLOAD(&attribute);
    // inet_ntop takes no input length, so the size must match the family exactly before it reads 4
    // or 16 bytes.
    if (family == AF_INET && size == 4)
        return ::inet_ntop(AF_INET, data, text, sizeof text) ? std::optional(std::string(text))
                                                             : std::nullopt;
    if (family != AF_INET6 || size != 16 || !::inet_ntop(AF_INET6, data, text, sizeof text))
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Tests for fe80::/10, the top ten bits: fe80 and febf match, fec0 does not. With interface
    // eth0, fe80::1 becomes "fe80::1%eth0".
    const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    // A link-local gateway means nothing without its interface.
    return linkLocal ? std::string(text) + "%" + interfaceName : std::string(text);
}

} // namespace

DumpStep forEachMessage(const void* data, std::size_t size, std::uint32_t sequence, bool& complete,
                        const std::function<void(const nlmsghdr&)>& visit)
{
    // NLMSG_NEXT would step past the end of the piece when a length is not aligned: its unsigned
    // count of what remains wraps around.
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t offset = 0;
    // offset stays below size after each step, so this unsigned subtraction cannot wrap.
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(bytes + offset);
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset)
            break;
        // A dump abandoned early can leave messages queued on the socket; their older sequence
        // number makes them pass unvisited.
        if (message->nlmsg_seq == sequence) {
            // Checked before the type, so a mark on the closing NLMSG_DONE counts too. Visiting
            // goes on; the caller learns at the end that the results may be inconsistent.
            if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                complete = false;
            if (message->nlmsg_type == NLMSG_DONE)
                return DumpStep::done;
            if (message->nlmsg_type == NLMSG_ERROR)
                return DumpStep::failed;
            visit(*message);
        }
        // A last message of 21 bytes pads to 24, more than the 21 that remain, so the loop ends
        // instead of moving offset past size.
        const std::size_t step = NLMSG_ALIGN(message->nlmsg_len);
        if (step >= size - offset)
            break;
        offset += step;
    }
    return DumpStep::more;
}

void readLink(const nlmsghdr& message, std::map<int, NetlinkLink>& links)
{
    const auto* info = payload<ifinfomsg>(message);
    if (message.nlmsg_type != RTM_NEWLINK || info == nullptr)
        return;
    NetlinkLink& link = links[info->ifi_index];
    link.flags = info->ifi_flags;
    link.type = info->ifi_type;
    forEachAttribute(IFLA_RTA(info), static_cast<int>(IFLA_PAYLOAD(&message)),
                     [&](const rtattr& a) {
                         // The name ends at its first NUL or at the end of the payload, so a
                         // missing terminator cannot cause a read beyond the attribute.
                         if (a.rta_type == IFLA_IFNAME)
                             link.name.assign(static_cast<const char*>(RTA_DATA(&a)),
                                              ::strnlen(static_cast<const char*>(RTA_DATA(&a)),
                                                        RTA_PAYLOAD(&a)));
                     });
}

void readAddress(const nlmsghdr& message, std::map<int, NetlinkLink>& links)
{
    const auto* info = payload<ifaddrmsg>(message);
    if (message.nlmsg_type != RTM_NEWADDR || info == nullptr)
        return;
    const auto link = links.find(static_cast<int>(info->ifa_index));
    // Smaller scope numbers are wider: a global address (0) marks the link, while link scope (253)
    // and host scope (254) do not.
    if (info->ifa_scope < RT_SCOPE_LINK && link != links.end())
        link->second.hasAddress = true;
}

namespace {

// A route's attributes: its table, output link, metric and gateway, or its hops.
struct RouteAttributes {
    std::uint32_t table = RT_TABLE_UNSPEC;
    int interfaceIndex = 0;
    std::uint32_t metric = 0;
    // Gateway pointers, here and in nexthops, point into the message, so they must be turned into
    // text before its buffer is reused.
    const rtattr* gateway = nullptr;
    std::vector<std::pair<int, const rtattr*>> nexthops; // link index, gateway
};

void readNexthops(const rtattr& multipath, RouteAttributes& route)
{
    auto* hop = static_cast<rtnexthop*>(RTA_DATA(&multipath));
    auto length = static_cast<int>(RTA_PAYLOAD(&multipath));
    // RTNH_OK reads the hop's length before it knows a whole hop header is there.
    while (length >= static_cast<int>(sizeof(rtnexthop)) && RTNH_OK(hop, length)) {
        const rtattr* hopGateway = nullptr;
        // A hop's attributes fill what its 8-byte header leaves: a length of 16 leaves 8 bytes,
        // enough for one IPv4 gateway attribute.
        forEachAttribute(RTNH_DATA(hop),
                         static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0)),
                         [&](const rtattr& h) {
                             if (h.rta_type == RTA_GATEWAY)
                                 hopGateway = &h;
                         });
        route.nexthops.emplace_back(hop->rtnh_ifindex, hopGateway);
        length -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
        hop = RTNH_NEXT(hop);
    }
}

RouteAttributes routeAttributes(const nlmsghdr& message, const rtmsg& info)
{
    RouteAttributes route;
    // The header's table field has only 8 bits; a 32-bit RTA_TABLE attribute, when present and
    // long enough, replaces it.
    route.table = info.rtm_table;
    forEachAttribute(RTM_RTA(&info), static_cast<int>(RTM_PAYLOAD(&message)), [&](const rtattr& a) {
        switch (a.rta_type) {
        case RTA_TABLE:
            route.table = number(a).value_or(route.table);
            break;
        case RTA_OIF:
            route.interfaceIndex = static_cast<int>(number(a).value_or(0));
            break;
        case RTA_PRIORITY:
            route.metric = number(a).value_or(0);
            break;
        case RTA_GATEWAY:
            route.gateway = &a;
            break;
        case RTA_MULTIPATH:
            readNexthops(a, route);
            break;
        default:
            break;
        }
    });
    return route;
}

} // namespace

void readRoute(const nlmsghdr& message, const std::map<int, NetlinkLink>& links,
               std::vector<NetlinkDefaultRoute>& routes)
{
    const auto* info = payload<rtmsg>(message);
    // A destination prefix of length zero is the default route; the unicast test leaves out kinds
    // such as blackhole and unreachable.
    if (message.nlmsg_type != RTM_NEWROUTE || info == nullptr || info->rtm_dst_len != 0 ||
        info->rtm_type != RTN_UNICAST ||
        (info->rtm_family != AF_INET && info->rtm_family != AF_INET6))
        return;
    const RouteAttributes route = routeAttributes(message, *info);
    // Tested only after the attributes are read, since RTA_TABLE may have changed the table.
    if (route.table != RT_TABLE_MAIN)
        return;
    const auto add = [&](int index, const rtattr* via) {
        const auto link = links.find(index);
        if (link == links.end())
            return;
        NetlinkDefaultRoute entry{index, route.metric, std::nullopt};
        // The route is kept even without a gateway, as on a point-to-point link, or when its
        // address cannot be converted.
        if (via != nullptr)
            entry.gateway = addressText(info->rtm_family, *via, link->second.name);
        routes.push_back(entry);
    };
    // A multipath route carries its links and gateways in the hops: two hops at metric 100 give
    // two entries, both with metric 100.
    if (route.nexthops.empty())
        add(route.interfaceIndex, route.gateway);
    for (const auto& [index, via] : route.nexthops)
        add(index, via);
}

} // namespace halcyon::platform::RtnetlinkMessages
