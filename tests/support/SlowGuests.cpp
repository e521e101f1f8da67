/*
 * Connects the guests up front, then has one thread send a space on each connection per interval
 * until the destructor stops it. The socket list is filled before that thread starts and left
 * unchanged afterwards, so the thread and answered() read it without a lock.
 */
#include "support/SlowGuests.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace halcyon::test {

SlowGuests::SlowGuests(const std::filesystem::path& socket, int count,
                       std::chrono::milliseconds interval)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    for (int i = 0; i < count; ++i) {
        UniqueFd guest(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (guest && ::connect(guest.get(), reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == 0)
            sockets_.push_back(std::move(guest));
    }
    dripping_ = std::thread([this, interval] {
        const auto step = std::chrono::milliseconds(10);
        while (!stop_) {
            // A guest the bridge has closed (its deadline passed) has nothing more to drip.
            for (const auto& guest : sockets_)
                std::ignore = ::send(guest.get(), " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // Waits in steps of 10 ms, so the destructor's join takes about one step and not the
            // whole interval.
            for (auto waited = std::chrono::milliseconds(0); waited < interval && !stop_;
                 waited += step)
                std::this_thread::sleep_for(step);
        }
    });
}

SlowGuests::~SlowGuests()
{
    stop_ = true;
    dripping_.join();
}

int SlowGuests::answered() const
{
    int count = 0;
    for (const auto& guest : sockets_) {
        char byte = 0;
        // Peeking leaves the byte unread, so a later call counts the same guest again; a closed
        // connection gives 0 and a silent one -1.
        if (::recv(guest.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
            ++count;
    }
    return count;
}

} // namespace halcyon::test
