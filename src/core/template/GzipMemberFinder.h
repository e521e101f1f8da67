#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace halcyon {

// Walks a gzip file (read with pread, so the descriptor's position stays) and yields, in
// increasing order, every offset whose bytes GzipInflater::startsMember() recognises: every
// member start of the file, and now and then a chance match inside compressed data, which the
// decoders sort out. Not thread-safe.
class GzipMemberFinder {
public:
    // Offsets after `after` only.
    GzipMemberFinder(int fd, std::uint64_t after, std::size_t bufferBytes = 1048576);

    // Nothing at the end of the file or on a read error (the decoder meets the same error).
    std::optional<std::uint64_t> next();

private:
    bool fill(); // the window from offset_ on; false at the end of the file

    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t offset_ = 0; // file offset of buffer_[0]
    std::size_t length_ = 0;   // bytes of buffer_ in use
    std::size_t cursor_ = 0;   // the next position to look at
    bool endOfFile_ = false;
};

} // namespace halcyon
