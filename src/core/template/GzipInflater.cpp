#include "core/template/GzipInflater.h"

#include <cerrno>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

namespace halcyon {

GzipInflater::GzipInflater(int fd, std::size_t inputBytes)
    : fd_(fd)
    , input_(inputBytes)
    , state_(std::make_unique<inflate_state>())
{
    isal_inflate_init(state_.get());
    state_->next_in = input_.data();
    state_->avail_in = 0;
}

GzipInflater::GzipInflater(int fd, std::uint64_t offset, Extent extent, std::size_t inputBytes)
    : GzipInflater(fd, inputBytes)
{
    position_ = offset;
    extent_ = extent;
}

bool GzipInflater::startsMember(const std::uint8_t* header) noexcept
{
    constexpr std::uint8_t reservedFlags = 0xe0;
    const std::uint8_t level = header[8];
    const std::uint8_t system = header[9];
    return header[0] == 0x1f && header[1] == 0x8b && header[2] == 8 &&
           (header[3] & reservedFlags) == 0 && (level == 0 || level == 2 || level == 4) &&
           (system <= 13 || system == 255);
}

bool GzipInflater::nextMemberStartsAt(std::uint64_t offset) const
{
    std::uint8_t header[headerBytes];
    ssize_t n = 0;
    do {
        n = ::pread(fd_, header, sizeof header, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof header) && startsMember(header);
}

GzipInflater::~GzipInflater() = default;

bool GzipInflater::refill()
{
    if (state_->avail_in != 0 || endOfInput_)
        return true;
    for (;;) {
        const ssize_t n =
            position_ ? ::pread(fd_, input_.data(), input_.size(), static_cast<off_t>(*position_))
                      : ::read(fd_, input_.data(), input_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            phase_ = Phase::Failed;
            return false;
        }
        if (position_)
            *position_ += static_cast<std::uint64_t>(n);
        endOfInput_ = n == 0;
        state_->next_in = input_.data();
        state_->avail_in = static_cast<std::uint32_t>(n);
        return true;
    }
}

std::optional<std::uint8_t> GzipInflater::nextByte()
{
    if (!refill() || state_->avail_in == 0)
        return std::nullopt;
    const std::uint8_t byte = *state_->next_in++;
    --state_->avail_in;
    headerCrc_ = static_cast<std::uint32_t>(crc32(headerCrc_, &byte, 1));
    return byte;
}

// Reads one member header, checked as gzip checks it (magic, method, reserved flags, header
// CRC). The header is read here rather than by the decoder so that it may straddle any number
// of input pieces.
bool GzipInflater::readHeader()
{
    constexpr std::uint8_t headerCrcFlag = 0x02, extraFlag = 0x04, nameFlag = 0x08,
                           commentFlag = 0x10, reservedFlags = 0xe0;
    headerCrc_ = 0;
    std::uint8_t fixed[10];
    for (std::uint8_t& byte : fixed) {
        const auto next = nextByte();
        if (!next)
            return false;
        byte = *next;
    }
    const std::uint8_t flags = fixed[3];
    if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8 || (flags & reservedFlags) != 0)
        return false;
    if ((flags & extraFlag) != 0) {
        const auto low = nextByte();
        const auto high = nextByte();
        if (!low || !high)
            return false;
        for (unsigned length = *low | unsigned{*high} << 8; length != 0; --length) {
            if (!nextByte())
                return false;
        }
    }
    for (const std::uint8_t flag : {nameFlag, commentFlag}) {
        if ((flags & flag) == 0)
            continue;
        for (;;) {
            const auto next = nextByte();
            if (!next)
                return false;
            if (*next == 0)
                break;
        }
    }
    if ((flags & headerCrcFlag) != 0) {
        const std::uint32_t expected = headerCrc_ & 0xffff;
        const auto low = nextByte();
        const auto high = nextByte();
        if (!low || !high || (unsigned{*low} | unsigned{*high} << 8) != expected)
            return false;
    }
    return true;
}

// Decides what follows a member (or the start of the file): another member, the end of the
// file, or zero padding to the end, as gzip does. gzip reports any other trailing bytes with a
// warning and a non-zero exit status, a member after zero padding included.
void GzipInflater::betweenMembers()
{
    for (;;) {
        if (!refill())
            return;
        if (state_->avail_in == 0) {
            phase_ = members_ == 0 ? Phase::Failed : Phase::Finished;
            return;
        }
        const std::uint8_t first = *state_->next_in;
        if (first == 0x1f && !padding_ && members_ != 0 && extent_ == Extent::toNextMemberStart) {
            const std::uint64_t offset = *position_ - state_->avail_in;
            if (nextMemberStartsAt(offset)) {
                nextMember_ = offset;
                phase_ = Phase::AtNextMember;
                return;
            }
        }
        if (first == 0x1f && !padding_) {
            if (!readHeader()) {
                phase_ = Phase::Failed;
                return;
            }
            isal_inflate_reset(state_.get());
            state_->crc_flag = ISAL_GZIP_NO_HDR_VER; // the decoder checks the CRC-32 and length
            phase_ = Phase::InMember;
            return;
        }
        if (first != 0 || members_ == 0) {
            phase_ = Phase::Failed;
            return;
        }
        padding_ = true; // from here on only zeros may follow, whatever the read sizes
        while (state_->avail_in != 0 && *state_->next_in == 0) {
            ++state_->next_in;
            --state_->avail_in;
        }
        if (state_->avail_in != 0) {
            phase_ = Phase::Failed;
            return;
        }
        if (endOfInput_) {
            phase_ = Phase::Finished;
            return;
        }
    }
}

std::size_t GzipInflater::read(std::uint8_t* out, std::size_t capacity)
{
    std::size_t produced = 0;
    while (produced < capacity) {
        if (phase_ == Phase::BetweenMembers)
            betweenMembers();
        if (phase_ != Phase::InMember)
            break;
        if (!refill())
            break;
        const std::size_t room = capacity - produced;
        state_->next_out = out + produced;
        state_->avail_out = static_cast<std::uint32_t>(room > UINT32_MAX ? UINT32_MAX : room);
        const std::uint32_t roomBefore = state_->avail_out;
        const int result = isal_inflate(state_.get());
        produced += roomBefore - state_->avail_out;
        if (result != ISAL_DECOMP_OK) {
            phase_ = Phase::Failed;
            break;
        }
        if (state_->block_state == ISAL_BLOCK_FINISH) {
            ++members_;
            phase_ = Phase::BetweenMembers;
        } else if (state_->avail_in == 0 && endOfInput_ && state_->avail_out != 0) {
            phase_ = Phase::Failed; // the member's end never came
        }
    }
    return produced;
}

} // namespace halcyon
