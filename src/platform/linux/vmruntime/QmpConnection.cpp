/*
 * Speaks line-based JSON with the emulator's monitor over a non-blocking socket. execute() files a
 * handler under a fresh id and sends the command; readAvailable() collects bytes, cuts them into
 * lines and hands each to handleLine(), which passes on greetings and events and matches replies
 * to handlers by id. The table of pending handlers is shared between threads under pendingMutex_,
 * and whoever takes a handler out of it calls it, so each is called once. Losing the connection
 * fails what is left in the table and refuses later commands.
 */
#include "platform/linux/vmruntime/QmpConnection.h"

#include "core/common/ErrorDescription.h"
#include "platform/linux/vmruntime/QmpError.h"
#include "platform/vm/VirtualMachineError.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halcyon::platform {
using nlohmann::json;
namespace {

// A missing or non-string member gives an empty string, so a malformed error reply still becomes a
// QmpError.
std::string stringMember(const json& object, const char* name)
{
    if (!object.is_object())
        return {};
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// An "error" reply's class and description.
QmpError refusal(const json& error)
{
    return {stringMember(error, "class"), stringMember(error, "desc")};
}

} // namespace

QmpConnection::QmpConnection(UniqueFd socket)
    : socket_(std::move(socket))
{
    // A blocking socket would hold the reading thread in readAvailable().
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    // The flag affects writing too, which is why send() has to deal with EAGAIN.
    if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throwSystemError(errno, "fcntl");
}

QmpConnection::~QmpConnection()
{
    // Handlers still waiting are called here, on the destroying thread, so no command goes
    // unanswered.
    failPending(std::make_exception_ptr(VirtualMachineError("与虚拟机的监控连接已关闭。")));
}

void QmpConnection::send(const std::string& text)
{
    // Held for the whole message: a partial send followed by another thread's text would mix two
    // lines.
    const std::lock_guard lock(writeMutex_);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent =
            ::send(socket_.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd writable{socket_.get(), POLLOUT, 0};
            // The five seconds apply to each wait for room, not to the whole message.
            if (::poll(&writable, 1, 5000) > 0)
                continue;
            throw VirtualMachineError("与虚拟机的监控连接无响应。");
        }
        throwSystemError(errno, "send");
    }
}

void QmpConnection::execute(const std::string& command, const json& arguments, ReplyHandler handler)
{
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(pendingMutex_);
        // Checked under the same lock that failPending() takes to set closed_, so no handler can
        // enter the table after it was emptied for the last time and then wait forever.
        if (closed_) {
            handler(nullptr,
                    std::make_exception_ptr(VirtualMachineError("与虚拟机的监控连接已关闭。")));
            return;
        }
        id = nextId_++;
        // Filed before sending, because the reading thread may receive the reply before send()
        // returns.
        pending_.emplace(id, std::move(handler));
    }
    json message = {{"execute", command}, {"id", id}};
    if (!arguments.is_null())
        message["arguments"] = arguments;
    try {
        send(message.dump() + "\n");
    } catch (...) {
        ReplyHandler failed;
        {
            const std::lock_guard lock(pendingMutex_);
            auto found = pending_.find(id);
            // The handler is already gone if failPending() or a reply took it in the meantime;
            // calling it again would report twice.
            if (found == pending_.end())
                return;
            failed = std::move(found->second);
            pending_.erase(found);
        }
        failed(nullptr, std::current_exception());
    }
}

bool QmpConnection::readAvailable()
{
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(socket_.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // The socket is drained, which is the normal way out; an incomplete line stays in buffer_
        // for the next call.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got <= 0) {
            failPending(std::make_exception_ptr(VirtualMachineError("与虚拟机的监控连接已关闭。")));
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos;
             start = end + 1)
            handleLine(std::string_view(buffer_).substr(start, end - start));
        // Erased only after the loop, since the lines handed out are views into buffer_. With two
        // full lines and the start of a third, both are handled and only the third's start
        // remains.
        buffer_.erase(0, start);
        // Only the unfinished rest is measured, so many short lines in one burst do not count
        // against the limit of 16 MiB.
        if (buffer_.size() > maximumLineSize) {
            failPending(std::make_exception_ptr(VirtualMachineError("虚拟机监控消息过长。")));
            return false;
        }
    }
}

void QmpConnection::handleLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    if (line.empty())
        return;
    // With exceptions turned off, invalid JSON gives a discarded value, which fails the object
    // test below.
    const json message = json::parse(line, nullptr, false);
    if (!message.is_object())
        return; // Not a QMP message; nothing waits for it.

    if (message.contains("QMP")) {
        if (greeting_)
            greeting_();
        return;
    }
    if (const auto event = message.find("event"); event != message.end() && event->is_string()) {
        if (event_)
            event_(event->get<std::string>(), message.value("data", json()));
        return;
    }
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned())
        return;
    ReplyHandler handler;
    {
        const std::lock_guard lock(pendingMutex_);
        auto found = pending_.find(id->get<std::uint64_t>());
        if (found == pending_.end())
            return;
        // Moved out so that the handler runs without the lock and may itself call execute(), which
        // takes the same mutex.
        handler = std::move(found->second);
        pending_.erase(found);
    }
    if (const auto error = message.find("error"); error != message.end()) {
        handler(nullptr, std::make_exception_ptr(refusal(*error)));
        return;
    }
    // A reply without "return" reaches the handler as an empty object; null is what the handler
    // gets alongside an error.
    handler(message.value("return", json::object()), nullptr);
}

void QmpConnection::failPending(const std::exception_ptr& error)
{
    std::map<std::uint64_t, ReplyHandler> failed;
    {
        const std::lock_guard lock(pendingMutex_);
        closed_ = true;
        // Swapped out under the lock and called after it is released, so handlers may call
        // execute(); they are then refused through closed_. A second call finds an empty table and
        // does nothing more.
        failed.swap(pending_);
    }
    for (auto& [id, handler] : failed)
        handler(nullptr, error);
}

} // namespace halcyon::platform
