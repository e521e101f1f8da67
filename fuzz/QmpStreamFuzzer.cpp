// The QEMU monitor's stream: lines framed across reads of any size, replies matched to a
// command that waits, events and greetings.
#include "fuzz/FuzzInput.h"
#include "platform/linux/vmruntime/QmpConnection.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    const UniqueFd qemu(pair[1]);
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    platform::QmpConnection connection{UniqueFd(pair[0])};
    connection.onGreeting([] {});
    connection.onEvent([](const std::string&, const nlohmann::json&) {});
    for (int i = 0; i < 3; ++i)
        connection.execute("query-status", nlohmann::json::object(),
                           [](const nlohmann::json&, const std::exception_ptr&) {});
    // Pieces of 1..64 bytes, each read as it comes.
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t piece = std::min<std::size_t>(size - offset, 1 + data[offset] % 64);
        if (::write(qemu.get(), data + offset, piece) != static_cast<ssize_t>(piece))
            std::abort();
        offset += piece;
        if (!connection.readAvailable())
            return 0;
    }
    return 0;
}
