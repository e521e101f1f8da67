#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct inflate_state;

namespace halcyon {

// Streams the decompressed bytes of a gzip file, accepting what `gzip -dc` accepts: one or more
// concatenated members, each header and CRC-32/length trailer checked, and zero bytes after the
// last member ignored. A corrupt or truncated member, a bad trailer, anything else after the
// last member, an empty file or a read error is a failure, which is gzip's non-zero exit.
class GzipInflater {
public:
    // Reads compressed input from fd (not owned) in pieces of inputBytes.
    explicit GzipInflater(int fd, std::size_t inputBytes = 1048576);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Fills out with up to capacity decompressed bytes and returns how many it wrote. It writes
    // fewer than capacity only at the end of the stream or on failure; failed() tells which.
    std::size_t read(std::uint8_t* out, std::size_t capacity);

    bool failed() const noexcept { return phase_ == Phase::Failed; }
    bool finished() const noexcept { return phase_ == Phase::Finished; }

private:
    enum class Phase { BetweenMembers, InMember, Finished, Failed };

    bool refill();
    std::optional<std::uint8_t> nextByte();
    bool readHeader();
    void betweenMembers();

    int fd_;
    std::vector<std::uint8_t> input_;
    std::unique_ptr<inflate_state> state_; // ~87 KB: never on the stack
    bool endOfInput_ = false;
    Phase phase_ = Phase::BetweenMembers;
    std::uint64_t members_ = 0;
    bool padding_ = false; // zero padding began: nothing but zeros may follow
    std::uint32_t headerCrc_ = 0;
};

} // namespace halcyon
