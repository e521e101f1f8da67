#pragma once

#include "core/common/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace halcyon {

// Writes a stream of bytes into a file from a position on. Past the page cache where it may
// (direct): gathered into large aligned blocks written with O_DIRECT, which spares the copy into
// the cache, its pages and their write-back; the unaligned head and tail, and every byte on a
// file system that refuses O_DIRECT, go through the cache, whose write-back is started as the
// bytes pile up. A reader that follows the file (a digest) wants the cache: not direct then.
class BlockWriter {
public:
    // fd: file open for writing; the writer neither owns nor moves its offset.
    BlockWriter(int fd, const std::filesystem::path& file, std::int64_t position, bool direct);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // 0, or the errno of the failure (then nothing more should be written).
    int write(std::string_view bytes);
    // Writes what is gathered; 0 or the errno of the failure.
    int flush();
    // Empties the file (errors surface on the next write) and goes to its start.
    void restart();

    // Bytes of the stream so far, gathered ones included: the position of the next byte.
    std::int64_t position() const { return position_; }
    // Bytes in the file: position() less what is gathered.
    std::int64_t inFile() const { return position_ - gathered_; }
    bool gathering() const { return gathered_ > 0; }

private:
    int writeAt(int fd, const char* data, std::int64_t length, std::int64_t offset);
    int writeThroughCache(std::string_view bytes);

    int fd_;
    UniqueFd direct_;
    std::int64_t position_;
    std::int64_t writtenBack_; // the cache's write-back is started up to here
    struct Block;
    std::unique_ptr<Block> block_;
    std::int64_t gathered_ = 0; // bytes in the block, which starts at position_ - gathered_
};

} // namespace halcyon
