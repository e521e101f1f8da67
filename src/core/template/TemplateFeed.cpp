/*
 * Turns a signed feed document into a checked TemplateRelease. The signature is verified before
 * the payload is parsed; then the members are read by type, the platform is compared and the
 * values are checked together. Each of these steps fails with a ServiceError, and nothing is
 * returned unless all of them pass.
 */
#include "core/template/TemplateFeed.h"

#include "core/common/Errors.h"
#include "core/common/HttpsUrl.h"
#include "core/feed/SignedEnvelope.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace halcyon::TemplateFeed {
namespace {

// The version names the download folder beside the workspace (".vela-template-" + version):
// it must stay one name in that folder.
bool usableAsFolderName(const std::string& version)
{
    // The explicit length 2 keeps the NUL in the search set; as a plain C string it would end
    // after the slash.
    return !version.empty() &&
           version.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

using nlohmann::json;

[[noreturn]] void invalidFormat()
{
    throw ServiceError("模板信息格式无效。");
}

const json& member(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        invalidFormat();
    return *found;
}

std::string stringMember(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_string())
        invalidFormat();
    return value.get<std::string>();
}

// Any JSON number, taken as a 64-bit integer (a fraction is dropped).
std::int64_t integerMember(const json& object, const char* key)
{
    const json& value = member(object, key);
    // Unsigned values go first because is_number_integer() is true for them too, and one above
    // INT64_MAX would turn negative in the cast.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            invalidFormat();
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is exclusive: 2^63 is exact as a double but one more than an int64_t
        // holds, while -2^63 still fits. A size of 0.9 passes here, becomes 0 and is refused later
        // by release().
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            invalidFormat();
        return static_cast<std::int64_t>(d);
    }
    invalidFormat();
}

} // namespace

TemplateRelease verify(std::string_view feed, std::string_view platform, std::string_view key)
{
    return release(SignedEnvelope::verifiedPayload(feed, key, "模板信息"), platform);
}

TemplateRelease release(std::string_view payload, std::string_view platform)
{
    // With exceptions off, a syntax error yields a discarded value, which is no object and so
    // fails the next check.
    const json object = json::parse(payload, nullptr, false);
    if (!object.is_object())
        invalidFormat();

    TemplateRelease release;
    const std::string feedPlatform = stringMember(object, "platform");
    release.version = stringMember(object, "version");
    release.url = stringMember(object, "url");
    release.size = integerMember(object, "size");
    const json& manifest = member(object, "manifest");
    if (!manifest.is_object())
        invalidFormat();
    try {
        // nlohmann::json keeps object keys in sorted order, so this is the sorted form.
        release.manifestJSON = manifest.dump(2);
        // Parsed back from the stored text, so the fields checked below and the manifest text
        // handed to the importer cannot differ.
        release.manifest = TemplateManifest::fromJson(json::parse(release.manifestJSON));
    } catch (const std::exception&) {
        invalidFormat();
    }

    // Compared only after the whole format has been read, so a malformed feed for another platform
    // reports the format error.
    if (feedPlatform != platform)
        throw ServiceError("模板信息平台不符。");
    const std::string_view architecture = platform == platformIdentifier ? "arm64" : "x86_64";
    // The digest is checked for length alone here; the import compares its value with the archive.
    const bool valid = isHttpsUrlWithHost(release.url) && release.size >= 1 &&
                       release.size <= maxArchiveBytes && usableAsFolderName(release.version) &&
                       release.manifest.format == TemplateManifest::supportedFormat &&
                       release.manifest.architecture == architecture &&
                       characterCount(release.manifest.archiveSha256) == 64;
    if (!valid)
        throw ServiceError("模板信息字段无效。");

    // Notes are optional: if absent or not a string, they are skipped without failing the release.
    if (const auto notes = object.find("notes"); notes != object.end() && notes->is_string())
        release.notes = notes->get<std::string>();
    release.platform = std::string(platform);
    return release;
}

} // namespace halcyon::TemplateFeed
