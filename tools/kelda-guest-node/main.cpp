// kelda-guest-node: the guest's side of the node exchange, for template builders and tests.
// Connects to the host (vsock CID 2, port 5200) or to a UNIX socket, asks for the node of a
// WireGuard public key, and prints the answer line. Exit status 0 only for "ok": true.
#include "core/common/FileSystem.h"
#include "core/common/Json.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <linux/vm_sockets.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>

namespace {

using halcyon::UniqueFd;

constexpr unsigned hostCid = VMADDR_CID_HOST;
constexpr unsigned bridgePort = 5200;
// Checked before each read of up to 4096 bytes, so an answer can pass it by at most 4095 bytes.
constexpr std::size_t answerLimit = 1 << 20;

void usage()
{
    std::cerr << "usage: kelda-guest-node [--unix PATH] WG_PUBLIC_KEY\n";
}

// Returns an empty descriptor on failure, with the reason in errno for main to print; the length
// check sets errno by hand because no system call has failed at that point.
UniqueFd connectUnix(const std::string& path)
{
    sockaddr_un address{};
    // The path needs room for its closing null: with Linux's 108 byte field, 107 characters fit
    // and 108 are refused.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return {};
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

UniqueFd connectHost()
{
    UniqueFd socket(::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_vm address{};
    address.svm_family = AF_VSOCK;
    address.svm_cid = hostCid;
    address.svm_port = bridgePort;
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

// send may take only part of the bytes, so the loop goes on from sent; an interrupted call is
// repeated. MSG_NOSIGNAL turns a closed peer into an EPIPE error, where SIGPIPE would end the
// program before it could report anything.
bool sendAll(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The answer line with its line feed, or what arrived before the host closed.
std::string receiveLine(int socket)
{
    std::string answer;
    char buffer[4096];
    while (answer.find('\n') == std::string::npos && answer.size() < answerLimit) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is an orderly close; a negative result covers errors and the receive timeout main
        // sets. The caller recognises a cut answer by its missing line feed.
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// Sends the request, prints the answer line; the exit status.
int askForNode(int socket, const std::string& key)
{
    // dump escapes line feeds inside strings, so the one appended below is the only one and ends
    // the request.
    const halcyon::json::Json request = {{"op", "node"}, {"wg_public_key", key}};
    if (!sendAll(socket, request.dump() + "\n")) {
        std::cerr << "kelda-guest-node: cannot send the request: "
                  << std::generic_category().message(errno) << "\n";
        return 1;
    }
    const std::string answer = receiveLine(socket);
    std::cout << answer << std::flush;
    if (answer.empty() || answer.back() != '\n') {
        std::cerr << "kelda-guest-node: the host closed the connection without an answer\n";
        return 1;
    }
    try {
        const auto reply = halcyon::json::parse(answer);
        // A bare number or array is valid JSON, so the object test comes first; an object without
        // "ok" counts as a refusal and gives 1.
        return reply.is_object() && reply.value("ok", false) == true ? 0 : 1;
    } catch (const std::exception&) {
        std::cerr << "kelda-guest-node: the answer is not JSON\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> unixPath;
    std::optional<std::string> key;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The option counts once and only with a value after it; ++i consumes that value, so a
        // path may itself begin with two dashes. A repeated or trailing --unix, an unknown option
        // or a second key ends in exit status 2.
        if (argument == "--unix" && i + 1 < argc && !unixPath)
            unixPath = argv[++i];
        else if (!argument.starts_with("--") && !key)
            key = argument;
        else {
            usage();
            return 2;
        }
    }
    if (!key) {
        usage();
        return 2;
    }

    UniqueFd socket = unixPath ? connectUnix(*unixPath) : connectHost();
    if (!socket) {
        std::cerr << "kelda-guest-node: cannot connect to "
                  << (unixPath ? *unixPath : std::string("the host (vsock port 5200)")) << ": "
                  << std::generic_category().message(errno) << "\n";
        return 1;
    }
    // The host may wait on the node service for up to a minute.
    timeval timeout{};
    // The limit holds for each recv, not for the whole answer: a host that keeps sending bytes
    // restarts it.
    timeout.tv_sec = 120;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        std::cerr << "kelda-guest-node: no receive timeout, waiting as long as the host takes: "
                  << std::generic_category().message(errno) << "\n";

    try {
        return askForNode(socket.get(), *key);
    } catch (const std::exception& error) {
        std::cerr << "kelda-guest-node: " << error.what() << "\n";
        return 1;
    }
}
