#include "core/template/TemplateImporter.h"

#include "core/common/CancellationError.h"
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/template/InflatePipeline.h"
#include "core/template/TemplateManifest.h"
#include "core/workspace/TemplateImporterStaging.h"
#include "core/workspace/VMSettings.h"
#include "core/workspace/WorkspaceFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halcyon::TemplateImporter {
namespace fs = std::filesystem;
namespace {

bool acceptedDiskSize(std::uint64_t bytes, const Options& options)
{
    return bytes >= options.minimumDiskBytes && bytes <= options.maximumDiskBytes &&
           options.diskBytesMultiple != 0 && bytes % options.diskBytesMultiple == 0;
}

// Flushes a folder's entries; failures are harmless to correctness and ignored.
void syncDirectory(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// 1-2. The manifest, and what it promises.
TemplateManifest supportedManifest(std::string_view manifestBytes, const Options& options)
{
    TemplateManifest manifest = TemplateManifest::fromJson(manifestBytes);
    if (manifest.format != TemplateManifest::supportedFormat ||
        manifest.architecture != TemplateManifest::supportedArchitecture ||
        !acceptedDiskSize(manifest.diskBytes, options))
        throw SettingsError("模板格式或架构不支持。");
    return manifest;
}

// 3. Never overwrite.
fs::path newDestination(const fs::path& destinationPath)
{
    fs::path destination = fs::absolute(destinationPath).lexically_normal();
    if (!destination.has_filename())
        destination = destination.parent_path();
    if (entryExists(destination))
        throw SettingsError("目标目录已存在；不会覆盖已有虚拟机。");
    return destination;
}

// 4. Free space of the destination's volume.
void checkFreeSpace(const fs::path& parent, const Options& options)
{
    const std::optional<std::uint64_t> free =
        options.freeSpace ? options.freeSpace(parent)
                          : std::optional<std::uint64_t>(availableSpace(parent));
    if (!free || *free < requiredFreeBytes)
        throw SettingsError("请为模板导入预留至少 " + std::to_string(20) + " GB 空间。");
}

// 7. The disk file.
UniqueFd createDisk(const fs::path& diskPath)
{
    UniqueFd disk(::open(diskPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!disk)
        throw SettingsError("无法创建模板磁盘。");
    if (::fchmod(disk.get(), 0600) != 0)
        throwFileError("chmod", diskPath, errno);
    return disk;
}

// 8-11. Decompress, check the size on the way, hash and write sparsely; then everything gzip
// would have said, the size and the digest.
void inflateDisk(int archiveFd, int diskFd, const TemplateManifest& manifest,
                 const Options& options, const std::stop_token& stop)
{
    InflatePipeline::Outcome outcome;
    try {
        outcome = InflatePipeline::run(
            archiveFd, diskFd, manifest.diskBytes, manifest.archiveSha256, stop,
            [&options, total = manifest.diskBytes](std::uint64_t written) {
                if (options.progress)
                    options.progress(written, total);
            });
    } catch (const InflatePipeline::ArchiveDigestMismatch&) {
        if (options.archiveRejected)
            options.archiveRejected();
        throw SettingsError("模板压缩文件校验失败。");
    }
    throwIfStopped(stop); // the last piece may have been the one the stop came after
    if (!outcome.streamComplete || outcome.totalBytes != manifest.diskBytes ||
        outcome.diskSha256 != manifest.diskSha256)
        throw SettingsError("解压后的模板磁盘校验失败。");
}

// 12. Trailing hole, then stable storage.
void finishDisk(UniqueFd disk, const fs::path& diskPath, std::uint64_t diskBytes)
{
    if (::ftruncate(disk.get(), static_cast<off_t>(diskBytes)) != 0)
        throwFileError("truncate", diskPath, errno);
    if (::fsync(disk.get()) != 0)
        throwFileError("fsync", diskPath, errno);
    if (::close(disk.release()) != 0)
        throwFileError("close", diskPath, errno);
}

// 13. Settings, the manifest as it was checked, and the one move into place.
void finishWorkspace(TemplateImporterStaging& staging, const TemplateManifest& manifest,
                     std::string_view manifestBytes, const fs::path& destination)
{
    const VMSettings settings =
        VMSettings::defaults(static_cast<std::int64_t>(manifest.diskBytes >> 30));
    writeFileAtomically(staging.path() / WorkspaceFolder::settingsFileName, settings.toJson());
    writeFileAtomically(staging.path() / "template.json", manifestBytes);
    syncDirectory(staging.path());
    staging.moveTo(destination);
    syncDirectory(destination.parent_path());
}

} // namespace

void run(const fs::path& source, const fs::path& destination, const Options& options,
         const std::stop_token& stop)
{
    throwIfStopped(stop);
    const std::string manifestBytes =
        readFile(source / TemplateManifest::fileName, FileLimit::manifest, stop);
    const fs::path archive = source / TemplateManifest::archiveFileName;
    run(
        manifestBytes, [&archive] { return openRegularFile(archive, Links::refuse); }, destination,
        options, stop);
}

void run(std::string_view manifestBytes, const ArchiveOpener& openArchive,
         const fs::path& destinationPath, const Options& options, const std::stop_token& stop)
{
    throwIfStopped(stop);
    const TemplateManifest manifest = supportedManifest(manifestBytes, options);
    const fs::path destination = newDestination(destinationPath);
    const fs::path parent = destination.parent_path();
    checkFreeSpace(parent, options);

    // 5. The archive is opened once, never through a link; its digest is checked beside the
    // decompression (8-10), which it stops as soon as it is known to differ, and its verdict
    // comes before every other. What is checked is what is written: one descriptor for both.
    const UniqueFd archiveFd = openArchive();
    ::posix_fadvise(archiveFd.get(), 0, 0, POSIX_FADV_SEQUENTIAL); // a hint only

    // 6. The hidden staging folder beside the destination, after clearing away those that
    // imports ended by a crash or power loss left behind.
    throwIfStopped(stop);
    TemplateImporterStaging::removeAbandoned(parent);
    TemplateImporterStaging staging(parent);

    const fs::path diskPath = staging.path() / WorkspaceFolder::diskFileName;
    UniqueFd disk = createDisk(diskPath);
    inflateDisk(archiveFd.get(), disk.get(), manifest, options, stop);
    finishDisk(std::move(disk), diskPath, manifest.diskBytes);

    // Past this point the import is as good as done and finishes.
    throwIfStopped(stop);
    finishWorkspace(staging, manifest, manifestBytes, destination);
}

} // namespace halcyon::TemplateImporter
