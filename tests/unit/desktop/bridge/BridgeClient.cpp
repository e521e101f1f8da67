/*
 * Implements the tests' guest as a blocking socket client on a worker thread, and builds the
 * request line it sends.
 */
#include "BridgeClient.h"

#include "core/common/FileSystem.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halcyon::test {

std::future<std::string> startExchange(const std::filesystem::path& socketPath, std::string bytes,
                                       bool endAfterSending)
{
    // The task owns copies of its arguments, so the caller's may go away while it runs.
    return std::async(std::launch::async, [socketPath, bytes = std::move(bytes), endAfterSending] {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and its last byte is left alone, so the path stays terminated; a
        // longer one is cut.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return std::string("<connect failed>");
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error instead of a SIGPIPE that would end the test program.
            const ssize_t n =
                ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        if (endAfterSending)
            ::shutdown(socket.get(), SHUT_WR);
        std::string received;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
            // Both a close by the bridge and an error end the reading, and what has arrived so far
            // is the result.
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    });
}

std::string nodeRequest(const std::string& key)
{
    return R"({"op":"node","wg_public_key":")" + key + "\"}\n";
}

} // namespace halcyon::test
