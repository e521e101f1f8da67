#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace halcyon {

// Decompresses a gzip archive into a sparse disk file at disk speed. One thread inflates into a
// small ring of reused pieces; the calling thread checks the running size against the limit,
// feeds each piece to SHA-256 and passes it on to a writing thread, or leaves a hole where the
// piece is all zeros.
class InflatePipeline {
public:
    static constexpr std::size_t pieceBytes = 4194304;
    static constexpr std::size_t pieceCount = 6;

    struct Outcome {
        bool streamComplete = false; // false: what gzip reports with a non-zero exit
        std::uint64_t totalBytes = 0;
        std::string diskSha256; // lower-case hexadecimal
    };

    // Told the disk's bytes passed on so far, after each piece, on the calling thread.
    using Progress = std::function<void(std::uint64_t bytes)>;

    // Reads archiveFd from its current position and writes diskFd from offset 0; neither is
    // owned. Throws SettingsError("模板磁盘超过声明大小。") as soon as a piece takes the total past
    // limitBytes, before that piece is hashed or written, the system's error when a write
    // fails, and CancellationError at the next piece once stop is requested. The inflating and
    // writing threads have ended when this returns or throws.
    static Outcome run(int archiveFd, int diskFd, std::uint64_t limitBytes,
                       const std::stop_token& stop = {}, const Progress& progress = {});
};

} // namespace halcyon
