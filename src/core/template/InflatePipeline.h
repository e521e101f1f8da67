#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace halcyon {

// Decompresses a gzip archive into a sparse disk file at the speed of one SHA-256 core. The
// disk's digest is the one step that cannot be split, so the calling thread does nothing else:
// it checks the running size against the limit, feeds each piece to SHA-256 and passes it on
// to a writing thread, or leaves a hole where the piece is all zeros. Beside it, inflating
// threads decode the archive's members at once, each into pieces of its own (a packed
// template's members are independent; a stream of one member is decoded by one thread as
// before), and one more thread digests the archive itself.
class InflatePipeline {
public:
    // The archive's digest differs from the one the manifest gives.
    class ArchiveDigestMismatch final : public std::exception {
    public:
        const char* what() const noexcept override { return "archive digest mismatch"; }
    };

    static constexpr std::size_t pieceBytes = 4194304;
    // An inflating thread's pieces: a packed member (16 MiB) ahead of the digest. (Its end is
    // told in one more, which the thread waits for: five each would take the import's memory
    // past 64 MiB.)
    static constexpr std::size_t piecesPerInflater = 4;
    static constexpr std::size_t maximumInflaters = 3;

    // Where one stage's wall-clock time went: on its pieces, or waiting for its next piece
    // (or, for inflating, for a free one).
    struct StageTime {
        double busySeconds = 0;
        double waitingSeconds = 0;
    };
    // What the benchmarks print to show which stage holds the others up; inflating adds up all
    // inflating threads.
    struct Timeline {
        StageTime inflating;
        StageTime digesting;
        StageTime writing;
        double archiveDigestSeconds = 0;
        double totalSeconds = 0;
        std::size_t inflaters = 0;
    };

    struct Outcome {
        bool streamComplete = false; // false: what gzip reports with a non-zero exit
        std::uint64_t totalBytes = 0;
        std::string diskSha256;    // lower-case hexadecimal
        std::string archiveSha256; // of the archive from its starting position to its end
        Timeline timeline;
    };

    // Told the disk's bytes passed on so far, after each piece, on the calling thread.
    using Progress = std::function<void(std::uint64_t bytes)>;

    // Reads archiveFd (a file: read with pread) from its current position and writes diskFd
    // from offset 0; neither is owned. Throws, first of all that apply: CancellationError once
    // stop is requested (checked at each piece); the system's error when the archive cannot be
    // read; ArchiveDigestMismatch when archiveSha256 is given and the archive's digest differs,
    // which stops the decoding as soon as the digest is known;
    // SettingsError("模板磁盘超过声明大小。") as soon as a piece takes the total past limitBytes,
    // before that piece is hashed or written; the system's error when a write fails. inflaters
    // 0 chooses by the host's cores. Every thread has ended when this returns or throws.
    static Outcome run(int archiveFd, int diskFd, std::uint64_t limitBytes,
                       std::string_view archiveSha256 = {}, const std::stop_token& stop = {},
                       const Progress& progress = {}, std::size_t inflaters = 0);
};

} // namespace halcyon
