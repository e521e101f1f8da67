/*
 * Brings a newer build from the feed to a staged bundle in three steps, which the caller runs in
 * order. check yields a verified release, download turns it into an archive whose digest matches,
 * and stage unpacks that archive. The steps share no state in memory: the release is passed along,
 * and its build number names the part, the archive and the staged folder inside the work folder.
 */
#include "core/update/UpdateInstaller.h"

#include "core/common/CancellationError.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/HttpsUrl.h"
#include "core/feed/FeedUrl.h"
#include "core/http/DirectFallbackClient.h"
#include "core/http/HttpError.h"
#include "core/update/UpdateFeed.h"
#include "core/update/UpdatePackage.h"

#include <chrono>

namespace halcyon::UpdateInstaller {
namespace fs = std::filesystem;

void Source::validate() const
{
    if (!isHttpsUrlWithHost(baseUrl) || !baseUrl.ends_with("/updates/"))
        throw SettingsError("更新地址无效（" + baseUrl +
                            "）：必须是带主机名、路径以 /updates/ 结尾的 https 地址。");
}

std::optional<UpdateRelease> check(const Source& source, std::int64_t currentBuild,
                                   const ProxyLookup& systemProxy, const std::stop_token& stop)
{
    DirectFallbackClient client(HttpSessionConfiguration::updates().trusting(source.caFile),
                                systemProxy);
    HttpRequest request;
    request.url = feedUrl(source.baseUrl, UpdateFeed::platformIdentifier, source.channel);
    request.timeout = std::chrono::seconds(60);
    request.headers.emplace_back("Cache-Control", "no-cache");
    const HttpResponse response = client.data(request, stop);
    if (response.status != 200)
        throw ServiceError("更新服务暂不可用。");
    // The platform went into the URL and is checked again in the payload, so a feed made for
    // another processor is refused even when it arrives from this address.
    return UpdateFeed::newer(response.body, UpdateFeed::platformIdentifier, currentBuild,
                             source.feedPublicKey);
}

namespace {

// Makes workFolder a private folder holding nothing but keep, a part of the archive an earlier
// run left, when there is one.
void clearWorkFolder(const fs::path& workFolder, const fs::path& keep)
{
    std::error_code ignored; // a failure shows when the folder is made or the file written
    // symlink_status does not follow links: a link standing at workFolder is itself removed in the
    // other branch, and the folder it points to is not emptied.
    if (fs::symlink_status(workFolder, ignored).type() == fs::file_type::directory) {
        for (const auto& entry : fs::directory_iterator(workFolder, ignored))
            if (entry.path() != keep || !entry.is_regular_file(ignored) ||
                entry.is_symlink(ignored))
                fs::remove_all(entry.path(), ignored);
    } else {
        fs::remove_all(workFolder, ignored);
    }
    createPrivateDirectories(workFolder);
    // Also covers a folder that already existed with a wider mode; unlike the removals above, a
    // failure here throws.
    fs::permissions(workFolder, fs::perms::owner_all);
}

} // namespace

fs::path download(const Source& source, const UpdateRelease& release, const fs::path& workFolder,
                  const Progress& progress, const ProxyLookup& systemProxy,
                  const std::stop_token& stop)
{
    const std::string name = std::to_string(release.build);
    // Build 42 gives ".42.zip.part" and "42.zip". Both lie in the same folder, so the rename at
    // the end has no file system to cross.
    const fs::path partial = workFolder / ("." + name + ".zip.part");
    fs::path archive = workFolder / (name + ".zip");
    clearWorkFolder(workFolder, partial);
    HttpRequest request;
    request.url = release.url;
    request.timeout = std::chrono::seconds(60);
    std::string digest;
    try {
        digest = UpdateDownload::fetch(request, release.size, partial,
                                       HttpSessionConfiguration::updates().trusting(source.caFile),
                                       systemProxy, {}, stop, progress);
    } catch (const CancellationError&) {
        throw; // the next download of this build continues the part
    } catch (const HttpError&) {
        throw; // the line failed, not the archive: continued likewise
    } catch (...) {
        std::error_code ignored;
        // The error code overload keeps a failed removal from replacing the error that is
        // rethrown.
        fs::remove(partial, ignored); // a refused archive is never continued
        throw;
    }
    // Compared as text, so letter case counts; newerRelease accepts lower-case digits only.
    if (digest != release.sha256) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw ServiceError("更新包校验失败。");
    }
    // The part gets its final name only after the digest has matched.
    fs::rename(partial, archive);
    return archive;
}

fs::path stage(const Source& source, const UpdateRelease& release, const fs::path& archive,
               const std::optional<std::string>& identifier, const std::stop_token& stop)
{
    // For build 42, "/w/42.zip" is unpacked into "/w/42".
    return UpdatePackage::stage(archive, archive.parent_path() / std::to_string(release.build),
                                release, identifier, source.feedPublicKey, stop);
}

} // namespace halcyon::UpdateInstaller
