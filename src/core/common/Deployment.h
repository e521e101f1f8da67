#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon {

// Where this copy of the application gets its service, templates and updates from, and the key
// its feeds are signed with. Made once at the entry from the build's defaults and the
// environment's overrides, validated, and passed down; nothing below the entry reads the
// environment.
struct Deployment {
    std::string serviceBaseUrl;  // KELDA_SERVICE_BASE_URL
    std::string templateBaseUrl; // KELDA_TEMPLATE_BASE_URL, path ends in "/templates/"
    std::string updateBaseUrl;   // KELDA_UPDATE_BASE_URL, path ends in "/updates/"
    std::string feedPublicKey;   // KELDA_FEED_PUBLIC_KEY, 32 bytes as unpadded base64url
    // SSL_CERT_FILE: the PEM bundle every HTTPS client trusts in place of the system store
    // (a development service's own authority); empty: the system store.
    std::filesystem::path caFile;
    // The update channel word ("test" selects the test feeds); the "updateChannel" preference.
    std::string channel;

    // Answers the value a variable is set to; nothing (or empty text) keeps the build default.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // The build's defaults.
    static Deployment defaults();
    // The build's defaults with every variable that lookup answers in place of its default,
    // validated. Throws SettingsError naming the first variable whose value is unusable.
    static Deployment withOverrides(const Lookup& lookup);

    // Throws SettingsError naming the variable of the first unusable value: every base URL must
    // be https with a host, the key 32 bytes of unpadded base64url.
    void validate() const;

    bool operator==(const Deployment&) const = default;
};

} // namespace halcyon
