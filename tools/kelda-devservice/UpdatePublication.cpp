/*
 * Describes one application update, or the placeholder set by the member defaults, as an update
 * feed payload. The constructor hashes and measures the archive once, and payload combines those
 * stored values with the platform and origin of the call.
 */
#include "kelda-devservice/UpdatePublication.h"

#include "core/update/UpdateFeed.h"
#include "core/update/UpdateRelease.h"

#include <chrono>
#include <stdexcept>

namespace halcyon::devservice {

// The archive is hashed and measured before the body runs, so an unreadable file is reported ahead
// of a bad build or version.
UpdatePublication::UpdatePublication(const std::filesystem::path& archive, std::int64_t build,
                                     std::string version)
    : archive_(archive)
    , build_(build)
    , version_(std::move(version))
    , sha256_(UpdateFeed::sha256Hex(archive))
    , size_(static_cast<std::int64_t>(std::filesystem::file_size(archive)))
{
    if (build_ < 1)
        throw std::invalid_argument("an update's build number must be 1 or more");
    if (version_.empty())
        throw std::invalid_argument("an update needs a version");
}

std::string UpdatePublication::archivePath() const
{
    // Only the file name is published: /tmp/out/App.zip is offered as /updates/archive/App.zip.
    return "/updates/archive/" + (archive_ ? archive_->filename().string() : "none.zip");
}

std::string UpdatePublication::payload(const std::string& platform, const std::string& origin) const
{
    UpdateRelease release;
    release.platform = platform;
    release.version = version_;
    release.build = build_;
    release.url = origin + archivePath();
    release.sha256 = sha256_;
    release.size = size_;
    release.notes = archive_ ? "本机开发服务发布的版本。" : "";
    // The time of this call in whole seconds, so payloads made at different times differ.
    release.published = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
    return release.toJson();
}

} // namespace halcyon::devservice
