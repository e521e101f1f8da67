#include "platform/linux/net/UnixStreamListener.h"

#include "core/common/ErrorDescription.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace halcyon::platform {
namespace {

UniqueFd bindUnixSocket(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        throwSystemError(ENAMETOOLONG, "bind " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throwSystemError(errno, "socket");
    // Linux gives the socket file the socket's own mode (less the umask) at bind time, so
    // restricting it first leaves no moment in which another user could connect.
    if (::fchmod(socket.get(), 0600) != 0)
        throwSystemError(errno, "fchmod");
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwSystemError(errno, "bind " + text);
    if (::listen(socket.get(), SOMAXCONN) != 0) {
        const int listenError = errno;
        ::unlink(text.c_str());
        throwSystemError(listenError, "listen " + text);
    }
    return socket;
}

} // namespace

UnixStreamListener::UnixStreamListener(std::filesystem::path path)
    : path_(std::move(path))
    , socket_(bindUnixSocket(path_))
    , loop_(socket_.get(), [](const sockaddr_storage&, socklen_t) { return std::nullopt; })
{}

UnixStreamListener::~UnixStreamListener()
{
    loop_.stop();
    // Best effort: the socket file may already have been removed by someone else.
    ::unlink(path_.c_str());
}

void UnixStreamListener::start(Handlers handlers)
{
    loop_.start(std::move(handlers));
}

void UnixStreamListener::stop()
{
    loop_.stop();
}

} // namespace halcyon::platform
