#pragma once

#include "core/common/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

namespace halcyon::TemplateImporter {

// The free space an import asks for, whatever the disk size: the disk is written sparsely.
inline constexpr std::uint64_t requiredFreeBytes = 21474836480;

struct Options {
    // Accepted "disk_bytes": between the bounds, both inclusive, and a whole multiple.
    std::uint64_t minimumDiskBytes = 21474836480;  // 20 GiB
    std::uint64_t maximumDiskBytes = 549755813888; // 512 GiB
    std::uint64_t diskBytesMultiple = 1073741824;  // 1 GiB
    // Free bytes of the volume that holds a folder; nothing when the volume does not tell.
    // Throws the system's error when the volume cannot be asked. Unset: the real volume.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
    // Told how far the disk is written: bytes so far of the manifest's "disk_bytes", after each
    // piece, on the importing thread. Unset: nobody is told.
    std::function<void(std::uint64_t written, std::uint64_t total)> progress;
    // Told, just before the import fails with "模板压缩文件校验失败。", that the archive is not
    // the one the manifest describes (and so not worth keeping). Unset: nobody is told.
    std::function<void()> archiveRejected;
};

// Turns the template folder source ("manifest.json", "disk.raw.gz") into the new workspace
// directory destination, which must not exist: the manifest is checked, the disk decompressed
// sparsely and verified while the archive's digest is checked beside it (whose verdict comes
// first), default settings and a copy of the manifest written, and the finished folder moved
// into place in one step. Long-running and synchronous. Throws SettingsError with the
// importer's message, or the system's or JSON reader's error; on any failure nothing is left at
// the destination or beside it. Once stop is requested it throws CancellationError at the next
// step or piece (within a few MiB of work), leaving nothing behind either.
// The manifest is read whole (at most FileLimit::manifest bytes) and the archive opened once,
// never through a link; a FIFO, socket or device in either place is refused at once.
void run(const std::filesystem::path& source, const std::filesystem::path& destination,
         const Options& options = {}, const std::stop_token& stop = {});

// Opens a template's archive for reading, once, when the import first needs it.
using ArchiveOpener = std::function<UniqueFd()>;

// The same for a template whose manifest is already in hand (a release's signed manifest,
// never read back from a folder that someone else could change): manifestJSON is checked and
// kept as "template.json", and the archive is hashed and then inflated from the one descriptor
// that openArchive gives, which must be a regular file.
void run(std::string_view manifestJSON, const ArchiveOpener& openArchive,
         const std::filesystem::path& destination, const Options& options = {},
         const std::stop_token& stop = {});

} // namespace halcyon::TemplateImporter
