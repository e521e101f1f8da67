/*
 * Checks a listener on a Unix socket file: it creates the file with mode 0600, hands accepted
 * connections to a handler on a thread of its own, and removes the file when destroyed. A plain
 * client socket plays the peer.
 */
#include "platform/linux/net/UnixStreamListener.h"

#include "support/TemporaryDirectory.h"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::platform {
namespace {

// Gives an empty descriptor when the connection fails.
UniqueFd connectTo(const std::filesystem::path& path)
{
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays terminated even if it is
    // cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

TEST(UnixStreamListener, HandsOverAcceptedConnectionsOnItsOwnThread)
{
    test::TemporaryDirectory folder;
    UnixStreamListener listener(folder / "bridge.sock");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "bridge.sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    std::promise<int> accepted;
    const auto caller = std::this_thread::get_id();
    std::thread::id acceptingThread;
    listener.start({[&](UniqueFd connection) {
                        acceptingThread = std::this_thread::get_id();
                        char byte = 0;
                        // The read blocks until the client has written. A failed read gives -1,
                        // which cannot be taken for the expected 'x'.
                        accepted.set_value(::read(connection.get(), &byte, 1) == 1 ? byte : -1);
                    },
                    {}});
    UniqueFd client = connectTo(folder / "bridge.sock");
    ASSERT_TRUE(client);
    ASSERT_EQ(::write(client.get(), "x", 1), 1);
    auto result = accepted.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), 'x');
    listener.stop();
    // A second stop must do no harm.
    listener.stop();
    // The handler stored its thread id before fulfilling the promise, so it can be read here
    // without a lock.
    EXPECT_NE(acceptingThread, caller);
}

TEST(UnixStreamListener, RefusesATakenPathAndRemovesItsSocketFileWhenGone)
{
    test::TemporaryDirectory folder;
    {
        UnixStreamListener listener(folder / "bridge.sock");
        EXPECT_THROW(UnixStreamListener(folder / "bridge.sock"), std::system_error);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "bridge.sock"));
    // Linux gives a socket path 108 bytes, so a name of 120 characters cannot fit.
    EXPECT_THROW(UnixStreamListener(folder / std::string(120, 'x')), std::system_error);
}

} // namespace
} // namespace halcyon::platform
