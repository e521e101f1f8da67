/*
 * Converts a release to and from its JSON text. Reading requires all eight members and checks
 * their presence and type, while ranges and formats are left to UpdateFeed::newerRelease. A member
 * added to one direction must be added to the other.
 */
#include "core/update/UpdateRelease.h"

#include "core/common/Json.h"

namespace halcyon {
namespace {

// Takes whole and fractional numbers alike as a double. A null counts as missing, not as a wrong
// type.
double requireNumber(const json::Json& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw json::DecodingError(key, "缺失");
    if (!found->is_number())
        throw json::DecodingError(key, "不是数字");
    return found->get<double>();
}

} // namespace

UpdateRelease UpdateRelease::fromJson(std::string_view text)
{
    const json::Json document = json::parse(text);
    // Refers into document, which must therefore outlive it.
    const json::Json& object = json::requireObject(document);
    UpdateRelease release;
    release.platform = json::requireString(object, "platform");
    release.version = json::requireString(object, "version");
    release.build = json::requireInt64(object, "build");
    release.url = json::requireString(object, "url");
    release.sha256 = json::requireString(object, "sha256");
    release.size = json::requireInt64(object, "size");
    release.notes = json::requireString(object, "notes");
    release.published = requireNumber(object, "published");
    return release;
}

std::string UpdateRelease::toJson() const
{
    // The ordered type writes the members in the order listed. A published value that is not
    // finite would be dumped as null, which fromJson refuses.
    const json::OrderedJson object = {
        {"platform", platform}, {"version", version}, {"build", build}, {"url", url},
        {"sha256", sha256},     {"size", size},       {"notes", notes}, {"published", published},
    };
    return object.dump();
}

} // namespace halcyon
