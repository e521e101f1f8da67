#include "core/template/InflatePipeline.h"

#include "core/common/CancellationError.h"
#include "core/common/Errors.h"
#include "core/common/Sha256.h"
#include "core/template/GzipInflater.h"
#include "core/template/PartSchedule.h"
#include "core/template/PieceRing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <isa-l/mem_routines.h>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halcyon {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t directAlignment = 4096;
constexpr std::size_t inflaterInputBytes = 262144;
constexpr std::size_t zeroBlockBytes = 131072;

double secondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Splits one stage's time into waiting (from a mark to the piece's arrival) and busy (from
// then to the next mark).
class StageClock {
public:
    explicit StageClock(InflatePipeline::StageTime& time)
        : time_(time)
    {}
    void arrived() { time_.waitingSeconds += lap(); }
    void done() { time_.busySeconds += lap(); }

private:
    double lap()
    {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - mark_).count();
        mark_ = now;
        return seconds;
    }

    InflatePipeline::StageTime& time_;
    Clock::time_point mark_ = Clock::now();
};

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

// How a decoder's part of the stream ended, told with its last piece.
enum class PartEnd { notYet, atNextMember, finished, failed, abandoned };

// What a piece carries along; touched only by whoever holds the piece.
struct PieceInfo {
    std::uint64_t part = 0;
    std::size_t length = 0;
    std::uint64_t offset = 0; // in the disk
    bool allZero = false;
    PartEnd end = PartEnd::notYet;
    std::uint64_t nextMember = 0; // PartEnd::atNextMember: the archive offset it starts at
};

// The ring's stages: each inflating thread's free and inflated pieces, then the checked ones.
struct Stages {
    std::size_t inflaters;
    std::size_t free(std::size_t inflater) const { return inflater; }
    std::size_t inflated(std::size_t inflater) const { return inflaters + inflater; }
    std::size_t checked() const { return 2 * inflaters; }
    std::size_t count() const { return 2 * inflaters + 1; }
    std::size_t owner(std::size_t piece) const
    {
        return piece / InflatePipeline::piecesPerInflater;
    }
};

struct Shared {
    int archiveFd;
    PieceRing& ring;
    std::vector<PieceInfo>& info;
    PartSchedule& schedule;
    const Stages stages;
    // Where the part being digested stopped: a part starting before it is a chance match.
    std::atomic<std::uint64_t> keptUpTo;
};

PartEnd endOf(const GzipInflater& inflater)
{
    if (inflater.nextMemberStart())
        return PartEnd::atNextMember;
    return inflater.finished() ? PartEnd::finished : PartEnd::failed;
}

void inflate(Shared& shared, std::size_t inflater, InflatePipeline::StageTime& time)
{
    PieceRing& ring = shared.ring;
    StageClock clock(time);
    while (const auto part = shared.schedule.take(inflater)) {
        GzipInflater decoder(shared.archiveFd, part->start, GzipInflater::Extent::toNextMemberStart,
                             inflaterInputBytes);
        for (;;) {
            const auto piece = ring.take(shared.stages.free(inflater));
            if (!piece)
                return;
            clock.arrived();
            PieceInfo& info = shared.info[*piece];
            info = PieceInfo{.part = part->number};
            if (part->start < shared.keptUpTo.load()) {
                info.end = PartEnd::abandoned; // a chance match: no more work on it
            } else {
                info.length = decoder.read(ring.data(*piece), ring.pieceBytes());
                info.allZero = isal_zero_detect(ring.data(*piece), info.length) == 0;
                if (info.length < ring.pieceBytes()) {
                    info.end = endOf(decoder);
                    info.nextMember = decoder.nextMemberStart().value_or(0);
                }
            }
            const bool last = info.end != PartEnd::notYet;
            ring.put(shared.stages.inflated(inflater), *piece);
            clock.done();
            if (last)
                break;
        }
    }
}

void write(Shared& shared, DiskWriter& writer, InflatePipeline::StageTime& time)
{
    StageClock clock(time);
    while (const auto piece = shared.ring.take(shared.stages.checked())) {
        clock.arrived();
        const PieceInfo& info = shared.info[*piece];
        writer.write(shared.ring.data(*piece), info.length, info.offset);
        shared.ring.put(shared.stages.free(shared.stages.owner(*piece)), *piece);
        clock.done();
    }
}

// The digest of the archive from offset to its end, read in pieces of 1 MiB.
std::string archiveDigest(int fd, std::uint64_t offset, const std::stop_token& stop)
{
    std::vector<std::uint8_t> buffer(1048576);
    Sha256 sha = Sha256();
    for (;;) {
        if (stop.stop_requested())
            throw CancellationError();
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "read disk.raw.gz");
        if (n == 0)
            return hexString(sha.finish());
        sha.update(buffer.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

std::size_t chosenInflaters(std::size_t asked)
{
    if (asked != 0)
        return std::min(asked, InflatePipeline::maximumInflaters);
    // The digest takes one core; writing and the archive's digest little of another.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 1, 1, InflatePipeline::maximumInflaters);
}

// The calling thread's part: follows the parts in order, keeps those that continue the stream,
// checks the size, digests and hands each kept piece to the writer.
struct Digesting {
    Shared& shared;
    std::uint64_t limitBytes;
    const std::stop_token& stop;
    const InflatePipeline::Progress& progress;
    InflatePipeline::Outcome& outcome;
    Sha256 sha = Sha256();
    std::vector<std::uint8_t> zeros = std::vector<std::uint8_t>(zeroBlockBytes);

    // Whether the stream ended (complete or failed) rather than being stopped.
    bool run()
    {
        StageClock clock(outcome.timeline.digesting);
        std::uint64_t expected = shared.keptUpTo.load();
        for (std::uint64_t number = 0;; ++number) {
            const auto part = shared.schedule.wait(number);
            if (!part)
                return false;
            const bool kept = part->start == expected;
            for (;;) {
                const auto piece = shared.ring.take(shared.stages.inflated(part->inflater));
                if (!piece)
                    return false;
                clock.arrived();
                const PieceInfo info = shared.info[*piece];
                if (kept)
                    take(*piece, info);
                else
                    shared.ring.put(shared.stages.free(part->inflater), *piece);
                clock.done();
                if (info.end == PartEnd::notYet)
                    continue;
                if (!kept)
                    break;
                if (info.end != PartEnd::atNextMember) {
                    outcome.streamComplete = info.end == PartEnd::finished;
                    return true;
                }
                expected = info.nextMember;
                shared.keptUpTo.store(expected);
                break;
            }
            shared.schedule.retire(number);
        }
    }

    // Zeros from one small block that stays in this core's cache, rather than from the piece
    // another core filled: most of a disk is zeros, and the digest is the pipeline's pace.
    void hashZeros(std::size_t length)
    {
        for (std::size_t done = 0; done < length;) {
            const std::size_t n = std::min(zeros.size(), length - done);
            sha.update(zeros.data(), n);
            done += n;
        }
    }

    void take(std::size_t piece, const PieceInfo& info)
    {
        if (stop.stop_requested())
            throw CancellationError(); // run() stops the ring and waits for every thread
        const std::uint64_t offset = outcome.totalBytes;
        outcome.totalBytes += info.length;
        if (outcome.totalBytes > limitBytes)
            throw SettingsError("模板磁盘超过声明大小。");
        if (info.allZero)
            hashZeros(info.length);
        else
            sha.update(shared.ring.data(piece), info.length);
        if (info.allZero || info.length == 0) {
            shared.ring.put(shared.stages.free(shared.stages.owner(piece)), piece); // a hole
        } else {
            shared.info[piece].offset = offset;
            shared.ring.put(shared.stages.checked(), piece);
        }
        if (progress)
            progress(outcome.totalBytes);
    }
};

// The pipeline's threads beside the digesting one: the archive's digest, the writer and the
// inflaters. Each keeps the error it ends with and stops the others. However run() ends, every
// thread is stopped and joined first; a thread that could not start is an error like any
// other, with those already started still joined.
class Workers {
public:
    Workers(PieceRing& ring, PartSchedule& schedule, std::size_t inflaters)
        : ring_(ring)
        , schedule_(schedule)
        , errors_(inflaters + 2) // inflaters, writer, archive
    {
        threads_.reserve(inflaters + 2);
    }
    ~Workers() { joinAll(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void stopAll()
    {
        ring_.stop();
        schedule_.stop();
    }

    // Runs work on a thread of its own; its error is kept in slot.
    template <class Work> void start(std::size_t slot, Work work)
    {
        threads_.emplace_back([this, slot, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                errors_[slot] = std::current_exception();
                stopAll();
            }
        });
    }

    // Waits for the thread started index-th, without stopping anything.
    void join(std::size_t index) { threads_[index].join(); }

    void joinAll()
    {
        stopAll();
        for (std::thread& thread : threads_) {
            if (thread.joinable())
                thread.join();
        }
    }

    std::size_t writerSlot() const { return errors_.size() - 2; }
    std::size_t archiveSlot() const { return errors_.size() - 1; }
    const std::vector<std::exception_ptr>& errors() const { return errors_; }

private:
    PieceRing& ring_;
    PartSchedule& schedule_;
    std::vector<std::exception_ptr> errors_;
    std::vector<std::thread> threads_;
};

// The verdict once every thread has ended, first that applies: a cancellation, the archive's
// failure to be read, its digest differing, the digesting stage's error, any other thread's.
void throwFirstFailure(const std::stop_token& stop, const Workers& workers, bool archiveMismatch,
                       const std::exception_ptr& digestError)
{
    if (stop.stop_requested())
        throw CancellationError();
    if (const std::exception_ptr& archive = workers.errors()[workers.archiveSlot()])
        std::rethrow_exception(archive);
    if (archiveMismatch)
        throw InflatePipeline::ArchiveDigestMismatch();
    if (digestError)
        std::rethrow_exception(digestError);
    for (const std::exception_ptr& error : workers.errors()) {
        if (error)
            std::rethrow_exception(error);
    }
}

} // namespace

InflatePipeline::Outcome InflatePipeline::run(int archiveFd, int diskFd, std::uint64_t limitBytes,
                                              std::string_view archiveSha256,
                                              const std::stop_token& stop, const Progress& progress,
                                              std::size_t inflaters)
{
    const auto begin = Clock::now();
    const off_t start = ::lseek(archiveFd, 0, SEEK_CUR);
    if (start < 0)
        throw std::system_error(errno, std::generic_category(), "seek disk.raw.gz");
    Outcome outcome;
    outcome.timeline.inflaters = chosenInflaters(inflaters);
    const Stages stages{outcome.timeline.inflaters};
    PieceRing ring(stages.inflaters * piecesPerInflater, pieceBytes, stages.count());
    for (std::size_t piece = 0; piece < ring.pieces(); ++piece)
        ring.put(stages.free(stages.owner(piece)), piece);
    std::vector<PieceInfo> info(ring.pieces());
    PartSchedule schedule(archiveFd, static_cast<std::uint64_t>(start));
    Shared shared{archiveFd, ring, info, schedule, stages, static_cast<std::uint64_t>(start)};
    DiskWriter writer(diskFd);

    std::vector<InflatePipeline::StageTime> inflaterTimes(stages.inflaters);
    std::atomic<bool> archiveMismatch = false;
    Workers workers(ring, schedule, stages.inflaters);
    // The archive's digest comes first among the verdicts, so it runs to its end whatever the
    // other threads meet; a mismatch stops them.
    constexpr std::size_t archiveThread = 0;
    constexpr std::size_t writerThread = 1;
    workers.start(workers.archiveSlot(), [&, start] {
        const auto archiveBegin = Clock::now();
        outcome.archiveSha256 = archiveDigest(archiveFd, static_cast<std::uint64_t>(start), stop);
        outcome.timeline.archiveDigestSeconds = secondsSince(archiveBegin);
        if (!archiveSha256.empty() && outcome.archiveSha256 != archiveSha256) {
            archiveMismatch = true;
            workers.stopAll();
        }
    });
    workers.start(workers.writerSlot(), [&] { write(shared, writer, outcome.timeline.writing); });
    for (std::size_t i = 0; i < stages.inflaters; ++i)
        workers.start(i, [&, i] { inflate(shared, i, inflaterTimes[i]); });

    std::exception_ptr digestError;
    Digesting digesting{shared, limitBytes, stop, progress, outcome};
    try {
        digesting.run();
        ring.close(stages.checked());
    } catch (...) {
        digestError = std::current_exception();
        workers.stopAll();
    }
    // The writer ends once the checked stage is drained; the archive digest at the file's end.
    workers.join(writerThread);
    workers.join(archiveThread);
    workers.joinAll();
    throwFirstFailure(stop, workers, archiveMismatch, digestError);
    outcome.diskSha256 = hexString(digesting.sha.finish());
    for (const StageTime& time : inflaterTimes) {
        outcome.timeline.inflating.busySeconds += time.busySeconds;
        outcome.timeline.inflating.waitingSeconds += time.waitingSeconds;
    }
    outcome.timeline.totalSeconds = secondsSince(begin);
    return outcome;
}

} // namespace halcyon
