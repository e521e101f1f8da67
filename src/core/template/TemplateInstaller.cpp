#include "core/template/TemplateInstaller.h"

#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/HeldFile.h"
#include "core/feed/FeedUrl.h"
#include "core/http/DirectFallbackClient.h"
#include "core/http/ResumableDownload.h"
#include "core/template/TemplateFeed.h"
#include "core/template/TemplateManifest.h"
#include "core/workspace/WorkspaceFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::TemplateInstaller {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t GiB = 1073741824;
constexpr const char* archiveName = TemplateManifest::archiveFileName;
constexpr std::string_view stagingPrefix = WorkspaceFolder::templateDownloadPrefix;

// The size of the partial archive in the staging folder; 0 when there is none.
std::uint64_t archiveSize(int staging)
{
    struct stat info {};
    return ::fstatat(staging, archiveName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(info.st_mode) && info.st_size > 0
               ? static_cast<std::uint64_t>(info.st_size)
               : 0;
}

[[noreturn]] void refuseStagingFolder(const fs::path& staging)
{
    throw SettingsError("下载暂存文件夹「" + staging.string() +
                        "」不是只属于当前用户的私有文件夹（可能是别的用户建的），为安全起见不会使用"
                        "它。请换一个保存位置，或删除这个文件夹后再试。");
}

// The staging folder, made if missing, and open: a real folder (not a link) of this user that
// nobody else may enter (0700). Its name is predictable, so in a folder that others can write
// (/tmp, a shared folder) another user could have made it first, to read or swap what is put
// there.
UniqueFd openStagingFolder(const fs::path& staging)
{
    createPrivateDirectories(staging.parent_path());
    const bool made = ::mkdir(staging.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        throwFileError("mkdir", staging, errno);
    UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR)
            refuseStagingFolder(staging);
        throwFileError("open", staging, errno);
    }
    if (made)
        ::fchmod(folder.get(), 0700); // exactly, whatever the umask; checked just below
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        throwFileError("stat", staging, errno);
    if (info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700)
        refuseStagingFolder(staging);
    return folder;
}

bool stillNamed(int folder, const fs::path& staging)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(folder, &open) == 0 && ::lstat(staging.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

struct HeldStaging {
    UniqueFd folder;
    UniqueFd lock;
};

// Makes the staging folder and holds its lock for this run, so that two copies of the
// application never download into one folder (nor remove it under each other).
HeldStaging holdStagingFolder(const fs::path& staging)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        UniqueFd folder = openStagingFolder(staging);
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
        if (!lock)
            throw SettingsError(std::string(downloadElsewhereMessage));
        if (stillNamed(folder.get(), staging))
            return {std::move(folder), std::move(*lock)};
    }
    throw SettingsError(std::string(downloadElsewhereMessage));
}

void removeStagingFolder(const fs::path& staging)
{
    std::error_code ignored;
    fs::remove_all(staging, ignored); // our own private folder: no link in it is followed
}

// The lock of another release's staging folder when it is a real folder of this user (not a
// link) that no download holds; nothing for anything else with such a name.
std::optional<UniqueFd> unheldStagingLock(const fs::path& folder)
{
    const UniqueFd opened(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!opened || ::fstat(opened.get(), &info) != 0 || info.st_uid != ::geteuid())
        return std::nullopt;
    try {
        std::optional<UniqueFd> lock = tryHoldLockFile(folder / downloadLockFileName);
        if (lock && stillNamed(opened.get(), folder))
            return lock;
    } catch (const fs::filesystem_error&) {
        // Gone meanwhile, or not ours to change: left as it is.
    }
    return std::nullopt;
}

// The staging folders of other releases beside this one go: once the feed has moved on, a
// paused download of an earlier release is never continued, and would keep its gigabytes for
// good. One that another copy of the application is downloading into stays.
void removeSupersededStaging(const fs::path& staging)
{
    const std::string kept = staging.filename().native();
    std::error_code error;
    for (fs::directory_iterator entries(staging.parent_path(), error), end;
         !error && entries != end; entries.increment(error)) {
        const fs::path folder = entries->path();
        const std::string name = folder.filename().native();
        if (name == kept || name.size() <= stagingPrefix.size() || !name.starts_with(stagingPrefix))
            continue;
        if (const std::optional<UniqueFd> lock = unheldStagingLock(folder))
            removeStagingFolder(folder); // under its lock, so no download can claim it meanwhile
    }
}

// Free space for the rest of the download and the import, on the staging folder's volume.
void requireSpace(const TemplateRelease& release, const fs::path& staging, std::uint64_t have,
                  const InstallOptions& options)
{
    const auto total = static_cast<std::uint64_t>(release.size);
    const std::uint64_t free =
        options.freeSpace ? options.freeSpace(staging).value_or(0) : availableSpace(staging);
    const std::uint64_t need =
        (total - std::min(have, total)) + importReserve(release.manifest.diskBytes);
    if (free < need)
        throw SettingsError("空间不足：下载并导入模板需要约 " +
                            std::to_string(need / 1000000000 + 1) + " GB 可用空间。");
}

// Downloads the archive; a failure or cancellation keeps the partial archive for the next run,
// except on a full volume, where keeping it would keep the volume full.
void download(const TemplateRelease& release, const fs::path& archive, const Progress& progress,
              const ProxyLookup& systemProxy, const std::stop_token& stop,
              const InstallOptions& options)
{
    ResumableDownload download(release.url, archive, release.size, systemProxy, progress);
    download.setConfiguration(
        HttpSessionConfiguration::templateDownload().trusting(options.caFile));
    try {
        download.run(stop);
    } catch (const std::system_error& error) {
        if (!isVolumeFull(error.code()))
            throw;
        removeStagingFolder(archive.parent_path());
        throw SettingsError(std::string(volumeFullMessage));
    }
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
    fs::path target = destination.lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    return target.parent_path() / (std::string(stagingPrefix) + release.version);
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
    if (entryExists(destination))
        throw SettingsError("目标目录已存在；不会覆盖已有工作台。请换一个名字。");

    const fs::path staging = stagingFolder(destination, release);
    const HeldStaging held = holdStagingFolder(staging);
    removeSupersededStaging(staging); // before the space check, which the room it frees helps
    const std::uint64_t have = archiveSize(held.folder.get());
    try {
        writeFileAt(held.folder.get(), TemplateManifest::fileName, release.manifestJSON);
        requireSpace(release, staging, have, options);
    } catch (...) {
        // Refused before any download: a folder with no archive in it has nothing to continue.
        if (have == 0)
            removeStagingFolder(staging);
        throw;
    }

    download(release, staging / archiveName, progress, systemProxy, stop, options);

    // A corrupt archive would fail again: the next attempt downloads it afresh.
    TemplateImporter::Options importer = options.importer;
    importer.archiveRejected = [&staging, told = options.importer.archiveRejected] {
        removeStagingFolder(staging);
        if (told)
            told();
    };
    // The signed manifest as the feed gave it, and the archive opened in the folder held open
    // since the start, never through a link.
    TemplateImporter::run(
        release.manifestJSON,
        [&held] { return openRegularFileAt(held.folder.get(), archiveName, Links::refuse); },
        destination, importer, stop);
    removeStagingFolder(staging);
}

} // namespace halcyon::TemplateInstaller
