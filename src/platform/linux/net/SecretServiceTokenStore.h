#pragma once

#include "platform/net/TokenStore.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace halcyon::platform {

// The keyring answered but could not do what was asked: no keyring to store in, a locked one,
// one that wanted to ask the user. The text is the keyring's own; it never holds the secret.
class KeyringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop keyring (Secret Service, through libsecret). It never shows a prompt: whatever
// would need one (unlocking a keyring, creating the default one) fails at once with a
// KeyringError, so no call waits on a user who may not be there to answer.
class SecretServiceTokenStore final : public TokenStore {
public:
    // Whether a Secret Service answers on the session bus.
    static bool isAvailable();

    // Throw KeyringError when the keyring fails.
    std::optional<std::string> load() override;
    void save(const std::string& token) override;
    void remove() override;
};

} // namespace halcyon::platform
