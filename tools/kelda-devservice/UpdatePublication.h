#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halcyon::devservice {

// What the update feed offers. Without a published bundle it announces build 1, which no
// installed application is older than: the feed is valid and offers nothing newer. With one,
// it announces the bundle's zip archive under the given build and version.
class UpdatePublication {
public:
    UpdatePublication() = default;
    // Throws the file system's error for an unreadable archive, std::invalid_argument for a
    // build below 1 or an empty version.
    UpdatePublication(const std::filesystem::path& archive, std::int64_t build,
                      std::string version);

    // The archive when one is published.
    const std::optional<std::filesystem::path>& archive() const { return archive_; }
    // "/updates/archive/FILE NAME" of the published archive.
    std::string archivePath() const;

    // The update feed payload for platform, naming the archive under origin.
    std::string payload(const std::string& platform, const std::string& origin) const;

private:
    std::optional<std::filesystem::path> archive_;
    std::int64_t build_ = 1;
    std::string version_ = "0";
    std::string sha256_ = std::string(64, '0');
    std::int64_t size_ = 1;
};

} // namespace halcyon::devservice
