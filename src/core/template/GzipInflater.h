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
    // Where the decoder stops: at the end of the stream, or also at the first member after its
    // first whose header startsMember() recognises (the rest is another decoder's part).
    enum class Extent { wholeStream, toNextMemberStart };

    // Reads compressed input from fd (not owned) in pieces of inputBytes, from its current
    // position (from offset with pread, which leaves the position alone).
    explicit GzipInflater(int fd, std::size_t inputBytes = 1048576);
    GzipInflater(int fd, std::uint64_t offset, Extent extent, std::size_t inputBytes);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Fills out with up to capacity decompressed bytes and returns how many it wrote. It writes
    // fewer than capacity only at the end of the stream or on failure; failed() tells which.
    std::size_t read(std::uint8_t* out, std::size_t capacity);

    bool failed() const noexcept { return phase_ == Phase::Failed; }
    bool finished() const noexcept { return phase_ == Phase::Finished; }
    // Stopped where another member starts (Extent::toNextMemberStart): its offset.
    std::optional<std::uint64_t> nextMemberStart() const noexcept
    {
        return phase_ == Phase::AtNextMember ? std::optional(nextMember_) : std::nullopt;
    }

    // Whether the ten bytes at offset look like the start of a member as a packer writes it:
    // magic, deflate, no reserved flags, a known compression level and operating system. A
    // true member start always passes; inside compressed data a position passes by chance about
    // once in 2^40.
    static bool startsMember(const std::uint8_t* header) noexcept;
    static constexpr std::size_t headerBytes = 10;

private:
    enum class Phase { BetweenMembers, InMember, AtNextMember, Finished, Failed };

    bool refill();
    std::optional<std::uint8_t> nextByte();
    bool readHeader();
    void betweenMembers();

    bool nextMemberStartsAt(std::uint64_t offset) const;

    int fd_;
    std::optional<std::uint64_t> position_; // where the next pread reads; nothing: read()
    Extent extent_ = Extent::wholeStream;
    std::uint64_t nextMember_ = 0;
    std::vector<std::uint8_t> input_;
    std::unique_ptr<inflate_state> state_; // ~87 KB: never on the stack
    bool endOfInput_ = false;
    Phase phase_ = Phase::BetweenMembers;
    std::uint64_t members_ = 0;
    bool padding_ = false; // zero padding began: nothing but zeros may follow
    std::uint32_t headerCrc_ = 0;
};

} // namespace halcyon
