#pragma once

#include "platform/net/TokenStore.h"

#include <memory>
#include <optional>
#include <string>

namespace halcyon::platform {

// The desktop keyring (Secret Service, through libsecret).
class SecretServiceTokenStore final : public TokenStore {
public:
    // Whether a Secret Service answers on the session bus.
    static bool isAvailable();

    // Throws std::runtime_error with the keyring's description when it fails.
    std::optional<std::string> load() override;
    void save(const std::string& token) override;
    void remove() override;
};

// The keyring while one answers, else the file in the user's config folder; asked again at
// each call.
std::unique_ptr<TokenStore> makeTokenStore();

} // namespace halcyon::platform
