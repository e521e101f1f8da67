/*
 * Opens a listening Unix socket at a given path and hands out connections made to it; the
 * constructor either finishes listening or throws.
 */
#include "platform/linux/vm/QmpListener.h"

#include "core/common/ErrorDescription.h"
#include "platform/vm/VirtualMachineError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace halcyon::platform {

QmpListener::QmpListener(const std::filesystem::path& path)
{
    sockaddr_un address{};
    const std::string text = path.string();
    // Equality is refused too, because the copy below includes the terminating NUL: a 108-byte
    // sun_path takes at most 107 characters.
    if (text.size() >= sizeof address.sun_path)
        throw VirtualMachineError("虚拟机运行目录的路径过长：" + text);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_)
        throwSystemError(errno, "socket");
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwSystemError(errno, "bind " + text);
    if (::listen(socket_.get(), 1) != 0)
        throwSystemError(errno, "listen");
}

UniqueFd QmpListener::accept() const
{
    // An accepted socket does not inherit close-on-exec from the listener, so it is requested
    // again.
    return UniqueFd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

} // namespace halcyon::platform
