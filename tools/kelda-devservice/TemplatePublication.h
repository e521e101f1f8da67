#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace halcyon::devservice {

// A template folder (manifest.json and disk.raw.gz, as kelda-template pack makes it) offered
// as the current template of both channels.
class TemplatePublication {
public:
    // Reads the manifest and the archive's size. version defaults to "demo-" and the first 12
    // digits of the archive's digest, so a changed template is downloaded afresh. Throws the
    // file system's or the JSON reader's error, or std::invalid_argument for a manifest or
    // version the application would refuse.
    explicit TemplatePublication(const std::filesystem::path& folder, std::string version = {});

    const std::string& version() const { return version_; }
    const std::filesystem::path& archive() const { return archive_; }
    std::uint64_t archiveBytes() const { return archiveBytes_; }

    // The path the archive is served at: "/templates/archive/VERSION/disk.raw.gz".
    std::string archivePath() const;

    // The feed payload for platform, naming the archive under origin ("https://host:port").
    std::string payload(const std::string& platform, const std::string& origin) const;

private:
    std::filesystem::path archive_;
    std::uint64_t archiveBytes_ = 0;
    std::string manifestJson_;
    std::string version_;
};

} // namespace halcyon::devservice
