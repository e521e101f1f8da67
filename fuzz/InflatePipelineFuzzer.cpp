// The importer's decompression, its inflating threads sharing the members out among them, held
// to the one-thread reader: the same verdict and, for a whole stream, the same bytes on disk.
#include "core/common/Errors.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/template/GzipInflater.h"
#include "core/template/InflatePipeline.h"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t limitBytes = 64u << 20;

halcyon::UniqueFd memoryFile(const std::uint8_t* data, std::size_t size)
{
    halcyon::UniqueFd file(::memfd_create("fuzz", MFD_CLOEXEC));
    if (!file || ::write(file.get(), data, size) != static_cast<ssize_t>(size) ||
        ::lseek(file.get(), 0, SEEK_SET) != 0)
        std::abort();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halcyon;
    if (size < 1)
        return 0;
    const std::size_t inflaters = 1 + data[0] % InflatePipeline::maximumInflaters;
    const UniqueFd archive = memoryFile(data + 1, size - 1);

    std::string expected;
    GzipInflater reference(archive.get(), 4096);
    std::vector<std::uint8_t> piece(1 << 20);
    for (std::size_t n; (n = reference.read(piece.data(), piece.size())) != 0;) {
        expected.append(reinterpret_cast<const char*>(piece.data()), n);
        if (expected.size() > limitBytes)
            break;
    }
    if (::lseek(archive.get(), 0, SEEK_SET) != 0)
        std::abort();

    const UniqueFd disk(::memfd_create("disk", MFD_CLOEXEC));
    InflatePipeline::Outcome outcome;
    try {
        outcome =
            InflatePipeline::run(archive.get(), disk.get(), limitBytes, {}, {}, {}, inflaters);
    } catch (const InflatePipeline::ArchiveDigestMismatch&) {
    } catch (const SettingsError&) {
        if (expected.size() <= limitBytes)
            std::abort(); // the limit is only crossed by a stream that crosses it
        return 0;
    }
    if (expected.size() > limitBytes || outcome.streamComplete != reference.finished())
        std::abort();
    if (!outcome.streamComplete)
        return 0;
    std::string written(outcome.totalBytes, '\0');
    if (outcome.totalBytes != expected.size() || outcome.diskSha256 != sha256Hex(expected) ||
        ::pread(disk.get(), written.data(), written.size(), 0) < 0)
        std::abort();
    // Holes read as zeros; a short file ends in one.
    if (written != expected)
        std::abort();
    return 0;
}
