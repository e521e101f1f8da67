/*
 * Checks that audioBackend() decides anew at each call between "pa" and "spice". One
 * QemuInstallation is kept throughout while a listening socket appears and vanishes and the fields
 * change, so an answer remembered from an earlier call would fail.
 */
#include "platform/linux/vm/QemuInstallation.h"

#include "core/common/FileSystem.h"
#include "support/TemporaryDirectory.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace halcyon::platform {
namespace {

namespace fs = std::filesystem;

// A sound server's socket that accepts connections while the object lives.
class ListeningSocket {
public:
    explicit ListeningSocket(const fs::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds; the zero from the initialisation
        // above then ends the string.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const bool listening =
            ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_.get(), 4) == 0;
        EXPECT_TRUE(listening) << path;
    }

private:
    UniqueFd fd_;
};

TEST(QemuInstallation, TheAudioBackEndFollowsTheSoundServerAtEachStart)
{
    test::TemporaryDirectory folder;
    QemuInstallation installation;
    installation.pulseModule = true;
    installation.pulseSocket = folder / "native";
    EXPECT_EQ(installation.audioBackend(), "spice"); // no server yet
    {
        const ListeningSocket server(folder / "native");
        EXPECT_EQ(installation.audioBackend(), "pa");
    }
    // Closing a Unix socket leaves its file in the folder, so it is removed by hand.
    fs::remove(folder / "native");
    EXPECT_EQ(installation.audioBackend(), "spice"); // it went away

    installation.pulseServer = "tcp:sound.example:4713";
    // The socket file is gone by now, so the named server alone has to be enough for "pa".
    EXPECT_EQ(installation.audioBackend(), "pa");
    installation.pulseModule = false; // QEMU cannot speak to it
    EXPECT_EQ(installation.audioBackend(), "spice");
}

} // namespace
} // namespace halcyon::platform
