/*
 * Gets the signed description of the current template and turns it into a new workspace in two
 * stages: a resumable download into a hidden folder beside the destination, then an import from
 * that folder. The release that fetchTemplateRelease returns is what installTemplate takes, and
 * the two share nothing else. What lasts between runs is in the staging folder: its lock keeps a
 * second run out, and its partial archive lets the next run continue. The folder goes after a
 * success or an archive checksum failure and stays after other failures.
 */
#include "core/template/TemplateInstaller.h"

#include "core/common/ErrorDescription.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"
#include "core/http/DirectFallbackClient.h"
#include "core/http/ResumableDownload.h"
#include "core/template/TemplateFeed.h"
#include "core/update/FeedUrl.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/stat.h>

namespace halcyon::TemplateInstaller {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t GiB = 1073741824;

// A missing or empty archive, or one that cannot be examined, counts as nothing downloaded, so its
// full size is then asked for.
std::uint64_t sizeOrZero(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0
               ? static_cast<std::uint64_t>(info.st_size)
               : 0;
}

// Makes the staging folder and holds its lock for this run, so that two copies of the
// application never download into one folder (nor remove it under each other).
UniqueFd holdStagingFolder(const fs::path& staging)
{
    // Only a folder that vanished before it was locked leads to another round. The bound ends the
    // loop if that keeps happening.
    for (int attempt = 0; attempt < 16; ++attempt) {
        createPrivateDirectories(staging);
        std::optional<UniqueFd> lock;
        try {
            lock = tryHoldLockFile(staging / downloadLockFileName);
        } catch (const fs::filesystem_error& error) {
            // The folder went between making it and locking it: another run's corrupt archive
            // was cleared away. Make it again.
            if (error.code() == std::errc::no_such_file_or_directory)
                continue;
            throw;
        }
        // No lock without an exception means that another run holds it, so waiting or trying again
        // here would only delay the message.
        if (!lock)
            throw SettingsError(std::string(downloadElsewhereMessage));
        return std::move(*lock);
    }
    throw SettingsError(std::string(downloadElsewhereMessage));
}

} // namespace

TemplateRelease fetchTemplateRelease(const Deployment& deployment, const ProxyLookup& systemProxy,
                                     const std::stop_token& stop)
{
    DirectFallbackClient client(
        HttpSessionConfiguration::templateFeed().trusting(deployment.caFile), systemProxy);
    HttpRequest request;
    const std::string_view platform = TemplateFeed::platformIdentifier;
    request.url = feedUrl(deployment.templateBaseUrl, platform, deployment.channel);
    request.timeout = std::chrono::seconds(60);
    const HttpResponse response = client.data(request, stop);
    if (response.status != 200)
        throw SettingsError("暂时取不到模板信息，请稍后再试。");
    return TemplateFeed::verify(response.body, platform, deployment.feedPublicKey);
}

fs::path stagingFolder(const fs::path& destination, const TemplateRelease& release)
{
    // A trailing slash leaves an empty last part, so "/vm/work/" is first cut to "/vm/work"; with
    // version 1.2 both give "/vm/.vela-template-1.2". The destination's own name is not part of
    // it, so two destinations in one parent share the download and its lock.
    fs::path target = destination.lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    return target.parent_path() / (".vela-template-" + release.version);
}

std::uint64_t importReserve(std::uint64_t diskBytes)
{
    // A 64 GiB disk gives 18 + 2 = 20 GiB, equal to the importer's requiredFreeBytes; a 10 GiB
    // disk gives 12 GiB.
    return std::min(diskBytes, 18 * GiB) + 2 * GiB; // never wraps, whatever a feed declares
}

void installTemplate(const TemplateRelease& release, const fs::path& destination,
                     const Progress& progress, const ProxyLookup& systemProxy,
                     const std::stop_token& stop, const InstallOptions& options)
{
    // Tested before anything is downloaded; the importer tests again, since the destination may
    // appear during the download.
    if (entryExists(destination))
        throw SettingsError("目标目录已存在；不会覆盖已有工作台。请换一个名字。");

    const fs::path staging = stagingFolder(destination, release);
    const UniqueFd downloadLock = holdStagingFolder(staging);
    writeFile(staging / "manifest.json", release.manifestJSON);

    const fs::path archive = staging / "disk.raw.gz";
    const auto total = static_cast<std::uint64_t>(release.size);
    const std::uint64_t have = sizeOrZero(archive);
    // A volume that does not tell its free space counts as full when the option is set, and the
    // install stops below.
    const std::uint64_t free =
        options.freeSpace ? options.freeSpace(staging).value_or(0) : availableSpace(staging);
    // Bytes already downloaded no longer need space, and the min keeps the subtraction from
    // wrapping when the file is larger than the release. With 5 of 8 GB present and a 20 GiB
    // reserve, this is 3 + 21.47 = 24.47 GB, which the message rounds up to 25.
    const std::uint64_t need =
        (total - std::min(have, total)) + importReserve(release.manifest.diskBytes);
    if (free < need)
        throw SettingsError("空间不足：下载并导入模板需要约 " +
                            std::to_string(need / 1000000000 + 1) + " GB 可用空间。");

    ResumableDownload download(release.url, archive, release.size, systemProxy, progress);
    download.setConfiguration(
        HttpSessionConfiguration::templateDownload().trusting(options.caFile));
    download.run(stop); // a failure or cancellation keeps the partial archive for the next run

    try {
        TemplateImporter::run(staging, destination, options.importer, stop);
    } catch (...) {
        // A corrupt archive would fail again: let the next attempt download it afresh.
        if (describeError(std::current_exception()).find("压缩文件校验失败") != std::string::npos) {
            // The failure is recognised by the text of the importer's message, so the two must
            // change together. The message for a bad decompressed disk does not match, and the
            // archive is then kept.
            std::error_code ignored;
            fs::remove_all(staging, ignored);
        }
        throw;
    }
    // The workspace is already in place, so a staging folder that cannot be removed does not fail
    // the install.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
}

} // namespace halcyon::TemplateInstaller
