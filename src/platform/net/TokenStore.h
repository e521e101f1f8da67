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

// A private file (mode 0600, written atomically) for desktops without a keyring. A file that
// another user owns, or that others may read or change (any mode but 0600), is refused with a
// ServiceError: its token may be known to someone else.
class FileTokenStore final : public TokenStore {
public:
    explicit FileTokenStore(std::filesystem::path path);

    // The file in the user's config folder: $XDG_CONFIG_HOME/KeldaHalcyon/service-token.
    static std::filesystem::path defaultPath();

    std::optional<std::string> load() override;
    void save(const std::string& token) override;
    void remove() override;

private:
    std::filesystem::path path_;
};

// The keyring when one answers, else the file in the user's config folder.
std::unique_ptr<TokenStore> makeTokenStore();

} // namespace halcyon::platform
