#pragma once

#include "platform/linux/net/AcceptLoop.h"
#include "platform/net/StreamListener.h"

#include <filesystem>

namespace halcyon::platform {

// Listens on a UNIX stream socket at a path (owner-only access), which it removes when it
// goes. Any local peer that can reach the path is accepted.
class UnixStreamListener final : public StreamListener {
public:
    // Throws std::system_error when the path is taken or cannot be bound.
    explicit UnixStreamListener(std::filesystem::path path);
    ~UnixStreamListener() override;

    void start(Handlers handlers) override;
    void stop() override;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    UniqueFd socket_;
    AcceptLoop loop_;
};

} // namespace halcyon::platform
