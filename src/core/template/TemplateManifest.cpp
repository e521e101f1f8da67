/*
 * Converts the manifest between JSON and a struct, checking only that the members are there and of
 * the right type; whether their values are supported is for the importer to decide.
 */
#include "core/template/TemplateManifest.h"

#include "core/common/Json.h"

namespace halcyon {

TemplateManifest TemplateManifest::fromJson(std::string_view text)
{
    // The parsed value selects the other overload, which does the reading for both.
    return fromJson(json::parse(text));
}

TemplateManifest TemplateManifest::fromJson(const nlohmann::json& document)
{
    const json::Json& object = json::requireObject(document);
    TemplateManifest manifest;
    manifest.format = json::requireString(object, "format");
    manifest.architecture = json::requireString(object, "architecture");
    manifest.archiveSha256 = json::requireString(object, "archive_sha256");
    manifest.diskSha256 = json::requireString(object, "disk_sha256");
    manifest.diskBytes = json::requireUInt64(object, "disk_bytes");
    return manifest;
}

std::string TemplateManifest::toJson() const
{
    const json::Json object = {
        {"format", format},
        {"architecture", architecture},
        {"archive_sha256", archiveSha256},
        {"disk_sha256", diskSha256},
        {"disk_bytes", diskBytes},
    };
    // dump ends without a newline, so one is added.
    return object.dump(2) + "\n";
}

} // namespace halcyon
