#include "core/template/InflatePipeline.h"

#include "core/common/Errors.h"
#include "core/common/Sha256.h"
#include "core/http/CancellationError.h"
#include "core/template/GzipInflater.h"
#include "core/template/PieceRing.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <isa-l/mem_routines.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace halcyon {
namespace {

// A piece goes from free to inflated (inflating thread, which also tells whether it is all
// zeros while the bytes are still in its cache), then to checked (calling thread: size and
// digest; all-zero pieces go straight back to free), then back to free (writing thread).
// The digest is the longest stage, so the cheap zero check sits with the inflating thread.
constexpr std::size_t freeStage = 0;
constexpr std::size_t inflatedStage = 1;
constexpr std::size_t checkedStage = 2;
constexpr std::size_t directAlignment = 4096;

// Writes pieces at their offsets. Whole pages go straight to the device where the file system
// allows direct I/O: copying gigabytes through the page cache costs about as much CPU as the
// digest. Anything else (a short last piece, a file system without direct I/O) is written
// through the cache, with its write-back started at once so the final flush has little to do.
class DiskWriter {
public:
    explicit DiskWriter(int fd)
        : fd_(fd)
    {
        const int flags = ::fcntl(fd_, F_GETFL);
        direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
    }

    void write(const std::uint8_t* data, std::size_t length, std::uint64_t offset)
    {
        if (direct_ && (length % directAlignment != 0 || offset % directAlignment != 0))
            stopDirect();
        while (length != 0) {
            const ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EINVAL && direct_) { // the device wants another alignment
                stopDirect();
                continue;
            }
            if (n < 0)
                throw std::system_error(errno, std::generic_category(), "write disk.raw");
            data += n;
            length -= static_cast<std::size_t>(n);
            if (!direct_)
                ::sync_file_range(fd_, static_cast<off_t>(offset), n, SYNC_FILE_RANGE_WRITE);
            offset += static_cast<std::uint64_t>(n);
            if (direct_ && length % directAlignment != 0)
                stopDirect();
        }
    }

private:
    void stopDirect()
    {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
        direct_ = false;
    }

    int fd_;
    bool direct_ = false;
};

void inflate(GzipInflater& inflater, PieceRing& ring)
{
    while (const auto piece = ring.take(freeStage)) {
        const std::size_t length = inflater.read(ring.data(*piece), ring.pieceBytes());
        if (length == 0) {
            ring.put(freeStage, *piece);
            break;
        }
        ring.length(*piece) = length;
        ring.allZero(*piece) = isal_zero_detect(ring.data(*piece), length) == 0;
        ring.put(inflatedStage, *piece);
        if (length < ring.pieceBytes())
            break;
    }
}

void write(DiskWriter& writer, PieceRing& ring)
{
    while (const auto piece = ring.take(checkedStage)) {
        writer.write(ring.data(*piece), ring.length(*piece), ring.offset(*piece));
        ring.put(freeStage, *piece);
    }
}

} // namespace

InflatePipeline::Outcome InflatePipeline::run(int archiveFd, int diskFd, std::uint64_t limitBytes,
                                              const std::stop_token& stop, const Progress& progress)
{
    PieceRing ring(pieceCount, pieceBytes);
    GzipInflater inflater(archiveFd);
    DiskWriter writer(diskFd);
    std::exception_ptr inflateError;
    std::exception_ptr writeError;
    std::thread inflating;
    std::thread writing;
    // However this function ends, both threads are stopped and joined first; a thread that
    // could not start is an error like any other, with the one already started still joined.
    struct Join {
        PieceRing& ring;
        std::thread& inflating;
        std::thread& writing;
        ~Join()
        {
            ring.stop();
            if (inflating.joinable())
                inflating.join();
            if (writing.joinable())
                writing.join();
        }
    } join{ring, inflating, writing};
    inflating = std::thread([&] {
        try {
            inflate(inflater, ring);
        } catch (...) {
            inflateError = std::current_exception();
            ring.stop();
        }
        ring.close(inflatedStage);
    });
    writing = std::thread([&] {
        try {
            write(writer, ring);
        } catch (...) {
            writeError = std::current_exception();
            ring.stop();
        }
    });

    Sha256 sha;
    Outcome outcome;
    while (const auto piece = ring.take(inflatedStage)) {
        if (stop.stop_requested())
            throw CancellationError(); // Join stops the ring and waits for both threads
        const std::size_t length = ring.length(*piece);
        const std::uint64_t offset = outcome.totalBytes;
        outcome.totalBytes += length;
        if (outcome.totalBytes > limitBytes)
            throw SettingsError("模板磁盘超过声明大小。");
        sha.update(ring.data(*piece), length);
        if (ring.allZero(*piece)) {
            ring.put(freeStage, *piece); // all zeros: a hole in the new file
        } else {
            ring.offset(*piece) = offset;
            ring.put(checkedStage, *piece);
        }
        if (progress)
            progress(outcome.totalBytes);
    }
    ring.close(checkedStage);
    writing.join();
    inflating.join();
    if (writeError)
        std::rethrow_exception(writeError);
    if (inflateError)
        std::rethrow_exception(inflateError);
    outcome.streamComplete = inflater.finished();
    outcome.diskSha256 = hexString(sha.finish());
    return outcome;
}

} // namespace halcyon
