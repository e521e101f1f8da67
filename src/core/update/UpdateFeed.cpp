/*
 * Decides whether a signed feed offers a build to install. newer has the signature checked before
 * anything is parsed, then hands the payload to newerRelease. There the platform and the field
 * bounds come before the build number, so a release with bad fields is refused even when it is not
 * newer.
 */
#include "core/update/UpdateFeed.h"

#include "core/common/Errors.h"
#include "core/common/HttpsUrl.h"
#include "core/common/Sha256.h"
#include "core/feed/SignedEnvelope.h"

#include <algorithm>

namespace halcyon::UpdateFeed {
namespace {

bool isLowerHexDigest(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::optional<UpdateRelease> newer(std::string_view feed, std::string_view platform,
                                   std::int64_t currentBuild, std::string_view key)
{
    return newerRelease(SignedEnvelope::verifiedPayload(feed, key, "更新信息"), platform,
                        currentBuild);
}

std::optional<UpdateRelease> newerRelease(std::string_view payload, std::string_view platform,
                                          std::int64_t currentBuild)
{
    UpdateRelease release = UpdateRelease::fromJson(payload);
    if (release.platform != platform)
        throw ServiceError("更新信息平台不符，已忽略。");
    // UpdatePackage casts the size to unsigned for its unpacking limit, so it must be positive
    // here.
    const bool valid = isHttpsUrlWithHost(release.url) && isLowerHexDigest(release.sha256) &&
                       release.size > 0 && release.size <= maxArchiveBytes && release.build > 0 &&
                       !release.version.empty();
    if (!valid)
        throw ServiceError("更新信息字段无效，已忽略。");
    // With currentBuild 41, a release of build 42 is returned, while 41 or 40 gives nothing.
    if (currentBuild < release.build)
        return release;
    return std::nullopt;
}

std::string sha256Hex(const std::filesystem::path& file)
{
    return sha256HexOfFile(file, 1048576);
}

} // namespace halcyon::UpdateFeed
