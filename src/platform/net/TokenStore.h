#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace halcyon::platform {

// Keeps the node service's access token. The token is a secret: implementations never log it,
// and no error they raise contains it. Calls may block (the keyring talks over D-Bus): keep
// them off the main thread.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token; nothing when none is stored.
    virtual std::optional<std::string> load() = 0;
    virtual void save(const std::string& token) = 0;
    // Forgets the token; nothing to forget is no error.
    virtual void remove() = 0;
};

} // namespace halcyon::platform
