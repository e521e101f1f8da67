#pragma once

#include "platform/net/TokenStore.h"

#include <filesystem>
#include <optional>
#include <string>

namespace halcyon::platform {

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

} // namespace halcyon::platform
