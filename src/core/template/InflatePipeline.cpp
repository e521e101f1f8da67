#include "core/template/InflatePipeline.h"

#include "core/common/Errors.h"
#include "core/common/Sha256.h"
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

void writeAt(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset)
{
    while (length != 0) {
        const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "write disk.raw");
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

// Fills pieces until the stream ends or fails, or the consumer stops.
void produce(GzipInflater& inflater, PieceRing& ring)
{
    while (const auto piece = ring.takeEmpty()) {
        const std::size_t length = inflater.read(ring.data(*piece), ring.pieceBytes());
        if (length == 0) {
            ring.putEmpty(*piece);
            break;
        }
        ring.putFilled(*piece, length);
        if (length < ring.pieceBytes())
            break;
    }
}

} // namespace

InflatePipeline::Outcome InflatePipeline::run(int archiveFd, int diskFd, std::uint64_t limitBytes)
{
    PieceRing ring(pieceCount, pieceBytes);
    GzipInflater inflater(archiveFd);
    std::exception_ptr producerError;
    std::thread producer([&] {
        try {
            produce(inflater, ring);
        } catch (...) {
            producerError = std::current_exception();
        }
        ring.close();
    });
    // Whatever way this function ends, the producer is stopped and joined first.
    struct Join {
        PieceRing& ring;
        std::thread& thread;
        ~Join()
        {
            ring.stop();
            if (thread.joinable())
                thread.join();
        }
    } join{ring, producer};

    Sha256 sha;
    Outcome outcome;
    while (const auto piece = ring.takeFilled()) {
        const std::size_t length = ring.length(*piece);
        const std::uint64_t offset = outcome.totalBytes;
        outcome.totalBytes += length;
        if (outcome.totalBytes > limitBytes)
            throw SettingsError("模板磁盘超过声明大小。");
        const std::uint8_t* data = ring.data(*piece);
        sha.update(data, length);
        // All-zero pieces stay holes in the new file.
        if (isal_zero_detect(const_cast<std::uint8_t*>(data), length) != 0) {
            writeAt(diskFd, data, length, offset);
            // Start write-back now so the final flush has little left to do.
            ::sync_file_range(diskFd, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
        }
        ring.putEmpty(*piece);
    }
    ring.stop();
    producer.join();
    if (producerError)
        std::rethrow_exception(producerError);
    outcome.streamComplete = inflater.finished();
    outcome.diskSha256 = hexString(sha.finish());
    return outcome;
}

} // namespace halcyon
