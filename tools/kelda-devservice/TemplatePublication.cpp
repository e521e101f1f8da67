/*
 * Checks a template folder once, at construction, and afterwards only builds strings from what it
 * kept. The constructor takes the archive's size and the manifest's text, rejects an unsupported
 * manifest and settles the version; archivePath puts that version into the served path, and
 * payload joins the path to the origin. Later changes to the folder do not reach the payload.
 */
#include "kelda-devservice/TemplatePublication.h"

#include "core/common/FileSystem.h"
#include "core/common/Json.h"
#include "core/template/TemplateManifest.h"

#include <stdexcept>

namespace halcyon::devservice {

TemplatePublication::TemplatePublication(const std::filesystem::path& folder, std::string version)
    : archive_(folder / TemplateManifest::archiveFileName)
    , archiveBytes_(std::filesystem::file_size(archive_))
    , manifestJson_(readFile(folder / TemplateManifest::fileName))
    , version_(std::move(version))
{
    const TemplateManifest manifest = TemplateManifest::fromJson(std::string_view(manifestJson_));
    if (manifest.format != TemplateManifest::supportedFormat ||
        manifest.architecture != TemplateManifest::supportedArchitecture ||
        manifest.archiveSha256.size() != 64)
        throw std::invalid_argument("not an arm64 template manifest: " +
                                    (folder / TemplateManifest::fileName).string());
    // The length check above guarantees the 12 digits: a digest starting 0123456789abcdef gives
    // demo-0123456789ab.
    if (version_.empty())
        version_ = "demo-" + manifest.archiveSha256.substr(0, 12);
    // The application names a download folder after the version.
    if (version_.find('/') != std::string::npos || version_ == "." || version_ == "..")
        throw std::invalid_argument("a template version must be one folder name: " + version_);
}

std::string TemplatePublication::archivePath() const
{
    return "/templates/archive/" + version_ + "/disk.raw.gz";
}

std::string TemplatePublication::payload(const std::string& platform,
                                         const std::string& origin) const
{
    // The manifest is parsed again so that it goes in as a nested object, not as a quoted string.
    const json::OrderedJson payload = {
        {"platform", platform},
        {"version", version_},
        {"url", origin + archivePath()},
        {"size", archiveBytes_},
        {"manifest", json::Json::parse(manifestJson_)},
        {"notes", "本机开发服务提供的演示模板。"},
    };
    return payload.dump();
}

} // namespace halcyon::devservice
