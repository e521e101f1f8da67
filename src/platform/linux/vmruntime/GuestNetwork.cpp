#include "platform/linux/vmruntime/GuestNetwork.h"

#include "core/common/ErrorDescription.h"
#include "platform/linux/vmruntime/GuestNameServers.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <utility>

namespace halcyon::platform {
namespace {

// passt's arguments after the program, with its end of the connection as descriptor and the
// name servers it tells the guest (none: the host's, from /etc/resolv.conf).
std::vector<std::string> arguments(int descriptor, const std::vector<std::string>& nameServers)
{
    std::vector<std::string> list = {
        "--foreground", "--quiet",
        "--one-off", // ends when the emulator closes its end
        "--fd", std::to_string(descriptor),
        // The addresses the guest has always had on its NAT, whatever network the host is on.
        "--address", "10.0.2.15", "--netmask", "24", "--gateway", "10.0.2.2",
        // Connections to the gateway address are not sent to the host's 127.0.0.1.
        "--no-map-gw"};
    for (const auto& server : nameServers) {
        list.emplace_back("--dns");
        list.push_back(server);
    }
    return list;
}

} // namespace

GuestNetwork GuestNetwork::start(const std::filesystem::path& executable,
                                 const std::filesystem::path& log)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throwSystemError(errno, "socketpair");
    UniqueFd emulatorEnd(ends[0]);
    const UniqueFd networkEnd(ends[1]);
    std::vector<std::string> command = {executable.string()};
    for (auto& argument : arguments(passedDescriptor(0), guestNameServers()))
        command.push_back(std::move(argument));
    return {MachineProcess::spawn(command, log, {networkEnd.get()}), std::move(emulatorEnd)};
}

GuestNetwork::GuestNetwork(MachineProcess process, UniqueFd emulatorEnd)
    : process_(std::move(process))
    , emulatorEnd_(std::move(emulatorEnd))
{}

GuestNetwork::GuestNetwork(GuestNetwork&& other) noexcept
    : process_(std::exchange(other.process_, std::nullopt))
    , emulatorEnd_(std::move(other.emulatorEnd_))
{}

int GuestNetwork::collect()
{
    const int status = process_->reap();
    process_.reset();
    return status;
}

GuestNetwork::~GuestNetwork()
{
    if (process_) {
        process_->signal(SIGKILL);
        process_->reap();
    }
}

} // namespace halcyon::platform
