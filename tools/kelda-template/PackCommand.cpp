#include "CommandRunner.h"
#include "Commands.h"
#include "ToolError.h"
#include "core/common/FileSystem.h"
#include "core/common/Sha256.h"
#include "core/template/TemplateManifest.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <iostream>
#include <isa-l/mem_routines.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace halcyon::tools {
namespace {

namespace fs = std::filesystem;

// Each chunk of the disk becomes one independent gzip member; the members, concatenated in
// order, form one valid gzip file that any gzip reader decompresses whole.
constexpr std::size_t chunkBytes = 16 * 1048576;

[[noreturn]] void failSystem(const char* operation, const fs::path& path)
{
    throwFileError(operation, path, errno);
}

// Compresses in a single deflate call: the buffer is sized from deflateBound, so Z_FINISH can
// reach Z_STREAM_END in one go, and any other result is an error.
std::string gzipMember(const std::string& data)
{
    z_stream stream{};
    // windowBits 15 + 16: a gzip wrapper with a zero time stamp, so equal chunks compress equally.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw ToolError("zlib 初始化失败。");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Released before the result is checked, so that the failure path frees the stream's state
    // too; total_out stays readable in the struct.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw ToolError("压缩失败。");
    out.resize(stream.total_out);
    return out;
}

struct Chunk {
    std::string raw; // empty for a chunk of zeros
    std::size_t length = 0;
    std::string compressed;
};

// Whether [offset, offset + length) lies wholly in a hole of a sparse file, so that it need not
// be read at all.
bool inHole(int fd, std::uint64_t offset, std::size_t length)
{
    // The tasks share this descriptor and lseek moves its file offset; that does not disturb them,
    // as the reads use pread with an offset of their own.
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    // Any other error answers no, and the chunk is then read in the normal way.
    if (data < 0)
        return errno == ENXIO; // no data after offset
    // For a full chunk at offset 16777216, the next data must start at 33554432 or later.
    return static_cast<std::uint64_t>(data) >= offset + length;
}

Chunk readAndCompress(int fd, const fs::path& path, std::uint64_t offset, std::size_t length,
                      const std::string& zeroMember)
{
    Chunk chunk;
    chunk.length = length;
    // Only a full chunk may take zeroMember, which holds exactly chunkBytes zeros; a shorter last
    // chunk would decompress to too many bytes.
    if (length == chunkBytes && inHole(fd, offset, length)) {
        chunk.compressed = zeroMember;
        return chunk;
    }
    chunk.raw.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, chunk.raw.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failSystem("read", path);
        // pread gives 0 at the end of the file, so the file now ends before the size that fstat
        // reported.
        if (n == 0)
            throw ToolError("磁盘映像在打包时变短了：" + path.string());
        done += static_cast<std::size_t>(n);
    }
    // Most of a fresh disk is zeros: reuse the one compressed form of a zero chunk.
    if (length == chunkBytes && isal_zero_detect(chunk.raw.data(), length) == 0) {
        // An empty raw with its length kept tells packCommand to digest its own block of zeros
        // instead.
        chunk.raw.clear();
        chunk.compressed = zeroMember;
    } else {
        chunk.compressed = gzipMember(chunk.raw);
    }
    return chunk;
}

// A single write may take fewer bytes than asked, so the loop continues from the first byte not
// yet written.
void writeAll(int fd, const std::string& data, const fs::path& path)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failSystem("write", path);
        done += static_cast<std::size_t>(n);
    }
}

struct PackedDigests {
    std::string disk;
    std::string archive;
};

// Compresses the disk into the archive in chunks, on every core, written in their order; the
// digests of both.
PackedDigests compressDisk(int raw, const fs::path& rawPath, std::uint64_t diskBytes, int archive,
                           const fs::path& archivePath)
{
    const std::string zeros(chunkBytes, '\0');
    const std::string zeroMember = gzipMember(zeros);
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    Sha256 diskSha;
    Sha256 archiveSha;
    std::deque<std::future<Chunk>> pending;
    std::uint64_t next = 0;
    const auto schedule = [&] {
        while (next < diskBytes && pending.size() < workers + 1) {
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, diskBytes - next));
            pending.push_back(std::async(std::launch::async, readAndCompress, raw, rawPath, next,
                                         length, std::cref(zeroMember)));
            next += length;
        }
    };
    schedule();
    while (!pending.empty()) {
        Chunk chunk = pending.front().get();
        pending.pop_front();
        schedule();
        diskSha.update(chunk.raw.empty() ? zeros.data() : chunk.raw.data(), chunk.length);
        archiveSha.update(chunk.compressed);
        writeAll(archive, chunk.compressed, archivePath);
    }
    if (diskBytes == 0) { // still a valid gzip file
        const std::string empty = gzipMember("");
        archiveSha.update(empty);
        writeAll(archive, empty, archivePath);
    }
    return {hexString(diskSha.finish()), hexString(archiveSha.finish())};
}

std::string manifestText(const PackedDigests& digests, std::uint64_t diskBytes)
{
    TemplateManifest manifest;
    manifest.format = TemplateManifest::supportedFormat;
    manifest.architecture = TemplateManifest::supportedArchitecture;
    manifest.archiveSha256 = digests.archive;
    manifest.diskSha256 = digests.disk;
    manifest.diskBytes = diskBytes;
    return manifest.toJson();
}

} // namespace

// pack RAW_DISK FOLDER: writes FOLDER/disk.raw.gz (compressed on every core) and
// FOLDER/manifest.json with both digests and the disk's size.
int packCommand(const std::vector<std::string>& arguments)
{
    return runCommand("kelda-template pack RAW_DISK FOLDER", [&] {
        if (arguments.size() != 2)
            throw UsageError("pack takes a raw disk and a folder");
        const fs::path rawPath = arguments[0];
        const fs::path folder = arguments[1];
        const UniqueFd raw(::open(rawPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!raw)
            failSystem("open", rawPath);
        struct stat info {};
        if (::fstat(raw.get(), &info) != 0)
            failSystem("stat", rawPath);
        const auto diskBytes = static_cast<std::uint64_t>(info.st_size);

        fs::create_directories(folder);
        const fs::path archivePath = folder / TemplateManifest::archiveFileName;
        const fs::path partialPath = folder / "disk.raw.gz.partial";
        UniqueFd archive(
            ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!archive)
            failSystem("open", partialPath);
        const PackedDigests digests =
            compressDisk(raw.get(), rawPath, diskBytes, archive.get(), partialPath);
        if (::fsync(archive.get()) != 0 || ::close(archive.release()) != 0)
            failSystem("close", partialPath);
        fs::rename(partialPath, archivePath);

        const std::string text = manifestText(digests, diskBytes);
        writeFileAtomically(folder / TemplateManifest::fileName, text, 0644);
        std::cout << text;
        return 0;
    });
}

} // namespace halcyon::tools
