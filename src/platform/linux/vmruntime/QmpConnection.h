#pragma once

#include "core/common/FileSystem.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace halcyon::platform {

// A QEMU monitor connection (QMP) on a stream socket. Messages are JSON objects, one per line;
// a line may arrive over several reads and a read may hold several lines. Replies are matched
// to their command by id. One thread reads (readAvailable); any thread may send. Nothing here
// waits for a reply: replies come to their handlers on the reading thread.
class QmpConnection {
public:
    // Called with the command's "return" value, or with the failure (QmpError for an "error"
    // reply, VirtualMachineError for the connection lost), on the reading thread.
    using ReplyHandler = std::function<void(const nlohmann::json& result, std::exception_ptr)>;
    // Called with the event name and its "data" (null when absent), on the reading thread.
    using EventHandler = std::function<void(const std::string& event, const nlohmann::json& data)>;
    using GreetingHandler = std::function<void()>;

    static constexpr std::size_t maximumLineSize = 16 << 20;

    explicit QmpConnection(UniqueFd socket);
    ~QmpConnection();

    void onGreeting(GreetingHandler handler) { greeting_ = std::move(handler); }
    void onEvent(EventHandler handler) { event_ = std::move(handler); }

    // Sends the command; handler gets its reply. A failed send calls handler with the error.
    void execute(const std::string& command, const nlohmann::json& arguments, ReplyHandler handler);
    // Reads what the socket has and handles every complete line. False at the end of the stream
    // or on a read error; every pending command then fails.
    bool readAvailable();

    int descriptor() const { return socket_.get(); }

private:
    void handleLine(std::string_view line);
    void failPending(const std::exception_ptr& error);
    void send(const std::string& text);

    UniqueFd socket_;
    GreetingHandler greeting_;
    EventHandler event_;
    std::string buffer_; // reading thread only

    std::mutex writeMutex_;
    std::mutex pendingMutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, ReplyHandler> pending_;
    bool closed_ = false;
};

} // namespace halcyon::platform
